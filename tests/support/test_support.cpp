#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

#include "paths.h"

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace orvanta::testing {

namespace fs = std::filesystem;
using namespace std::chrono;

fs::path build_dir() {
  // Read as UTF-16 on Windows: the narrow environment is in the ANSI code
  // page, which turns a folder's Persian letters into question marks.
#ifdef _WIN32
  const wchar_t* d = _wgetenv(L"ORVANTA_BUILD_DIR");
#else
  const char* d = std::getenv("ORVANTA_BUILD_DIR");
#endif
  // Absolute in the platform's own form: on Windows (under Wine) the Unix
  // path given by the build becomes Z:\... with the native separators.
  return d ? fs::absolute(fs::path(d)) : fs::current_path();
}

void TempDataDir::SetUp() {
  std::random_device rd;
  dir = fs::temp_directory_path() / ("orvanta-test-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(dir);
  paths::use_base_dir(dir);
  paths::use_resource_dir(build_dir() / "resources");
}

void TempDataDir::TearDown() {
  std::error_code ec;
  fs::remove_all(dir, ec);
  // The next test of this process (all of a program's tests share one under
  // Wine) starts from the program's own folders again.
  paths::use_base_dir({});
  paths::use_resource_dir({});
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  set(value.c_str());
}

ScopedEnv::~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }

void ScopedEnv::set(const char* v) {
#ifdef _WIN32
  _putenv_s(name_, v ? v : "");
#else
  if (v) setenv(name_, v, 1);
  else unsetenv(name_);
#endif
}

#ifndef _WIN32
std::string random_suffix() {
  std::random_device rd;
  return std::to_string(rd()) + std::to_string(rd());
}

int run_child(const std::string& filter, const std::map<std::string, std::string>& env, const fs::path& program) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (!env.count(v.substr(0, v.find('=')))) vars.push_back(v);
  }
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string prog = program.empty() ? paths::executable_path().string() : program.string();
  std::string f = "--gtest_filter=" + filter;
  std::string d = "--gtest_also_run_disabled_tests";
  char* argv[] = {prog.data(), f.data(), d.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void expect_child_passes(const std::string& test, std::map<std::string, std::string> env, const fs::path& program) {
  const fs::path marker = fs::temp_directory_path() / ("orvanta-child-done-" + random_suffix());
  env["ORVANTA_TEST_CHILD_DONE"] = marker.string();
  EXPECT_EQ(run_child(test, env, program), 0);
  EXPECT_TRUE(fs::exists(marker)) << test << " did not run to its end";
  std::error_code ec;
  fs::remove(marker, ec);
}

void child_done() {
  if (const char* marker = std::getenv("ORVANTA_TEST_CHILD_DONE")) std::ofstream(marker) << "done";
}
#endif

static LocalDateTime shift(LocalDateTime t, microseconds d) {
  auto total = sys_days(t.date) + t.time_of_day + d;
  auto day = floor<days>(total);
  return LocalDateTime{year_month_day(day), duration_cast<microseconds>(total - day)};
}

void FakeClock::advance(microseconds d) {
  wall_ = shift(wall_, d);
  mono_ += d;
}

void FakeClock::jump_wall(microseconds d) { wall_ = shift(wall_, d); }

LocalDateTime at(int y, unsigned m, unsigned d, int hh, int mm, int ss, int micros) {
  return LocalDateTime{year_month_day(year(y), month(m), day(d)),
                       hours(hh) + minutes(mm) + seconds(ss) + microseconds(micros)};
}

}  // namespace orvanta::testing
