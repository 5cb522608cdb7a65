// Shared test fixtures: a private temporary data directory per test and a
// fake clock whose wall and monotonic readings the test moves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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

// A local date and time.
LocalDateTime at(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0, int micros = 0);

}  // namespace orvanta::testing
