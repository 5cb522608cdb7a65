// Shared test fixtures: a private temporary data directory per test and a
// fake clock whose wall and monotonic readings the test moves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common.h"
#include "platform.h"

namespace orvanta::testing {

// The build folder (programs and resources), from ORVANTA_BUILD_DIR.
std::filesystem::path build_dir();

// Gives each test its own empty data directory (the shipped resources stay
// those of the build folder) and removes it afterwards.
class TempDataDir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path dir;
};

// Wall clock and monotonic clock move only when the test says so.
class FakeClock : public Clock {
 public:
  explicit FakeClock(LocalDateTime start) : wall_(start) {}
  LocalDateTime local_now() const override { return wall_; }
  std::chrono::steady_clock::time_point monotonic_now() const override { return mono_; }
  // Advances both clocks.
  void advance(std::chrono::microseconds d);
  // Moves only the wall clock (a clock set by hand, a time-zone change).
  void jump_wall(std::chrono::microseconds d);
  // Moves only the monotonic clock.
  void advance_monotonic(std::chrono::microseconds d) { mono_ += d; }
  void set_wall(LocalDateTime t) { wall_ = t; }
  // A suspend of `d`: the wall clock and the suspended time move, the
  // monotonic clock stands still.
  void suspend(std::chrono::microseconds d) {
    jump_wall(d);
    suspended_ += std::chrono::duration_cast<std::chrono::milliseconds>(d);
  }
  std::chrono::milliseconds suspended_time() const override { return suspended_; }

 private:
  LocalDateTime wall_;
  std::chrono::steady_clock::time_point mono_{std::chrono::hours(1000)};
  std::chrono::milliseconds suspended_{0};
};

// A session that offers no idle time: the tracker never sees the user away.
class NoIdleSource final : public platform::IdleSource {
 public:
  bool available() const override { return false; }
  platform::IdleState query() override { return {}; }
};

// Sets an environment variable for one scope (an empty value on Windows
// removes it) and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const char* value);
  const char* name_;
  std::optional<std::string> old_;
};

#ifndef _WIN32
// A random text for names no other test or run uses.
std::string random_suffix();

// Runs `program` (default: this test binary) with a gtest filter (disabled
// tests included) and extra environment, waits, and gives its exit status.
int run_child(const std::string& filter, const std::map<std::string, std::string>& env,
              const std::filesystem::path& program = {});

// Runs one child test and expects it to have run to its end and passed.
void expect_child_passes(const std::string& test, std::map<std::string, std::string> env,
                         const std::filesystem::path& program = {});

// The last statement of a child test: tells expect_child_passes it got there.
void child_done();
#endif

// A local date and time.
LocalDateTime at(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0, int micros = 0);

}  // namespace orvanta::testing
