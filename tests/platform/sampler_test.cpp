// The X11 sampler against a real X server: the session's Xvfb with openbox
// (run under scripts/with-desktop.sh), and private Xvfb servers without a
// window manager for the input-focus fallback and a lost connection.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core.h"
#include "platform.h"
#include "test_support.h"

extern char** environ;

namespace orvanta::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const std::string UNKNOWN(core::UNKNOWN_PROCESS);

// A program started for the test and ended with it.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { end(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Standard output of a command; empty when it failed.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  if (pclose(p) != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The first window whose WM_CLASS instance is `name`, waiting for it.
std::string window_of(const std::string& name) {
  std::string ids =
      run("timeout 20 xdotool search --sync --onlyvisible --classname '^" + name + "$' 2>/dev/null");
  return ids.substr(0, ids.find('\n'));
}

// Activates the window through the window manager and waits until the root
// window names it as the active one.
bool activate(const std::string& window) {
  for (int i = 0; i < 100; ++i) {
    run("timeout 5 xdotool windowactivate --sync " + window + " 2>/dev/null");
    if (run("xdotool getactivewindow 2>/dev/null") == window) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class X11Sampler : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under scripts/with-desktop.sh)";
  }
};

TEST_F(X11Sampler, ReportsProgramAndTitleOfTheActiveWindow) {
  // xterm sets _NET_WM_PID and a COMPOUND_TEXT WM_NAME for a Persian title;
  // xlogo sets no _NET_WM_PID, so its process comes from the X server.
  const std::string persian = "\u06cc\u0627\u062f\u062f\u0627\u0634\u062a\u200c\u0647\u0627 - \u0648\u06cc\u0631\u0627\u06cc\u0634";
  Child term({"xterm", "-T", persian, "-name", "orvanta-term", "-e", "sleep", "600"});
  // A STRING title is Latin-1: these bytes are "Logo été".
  Child logo({"xlogo", "-name", "orvanta-logo", "-title", "Logo \xe9t\xe9"});
  const std::string term_window = window_of("orvanta-term");
  const std::string logo_window = window_of("orvanta-logo");
  ASSERT_FALSE(term_window.empty());
  ASSERT_FALSE(logo_window.empty());

  auto sampler = make_sampler();
  struct Case {
    std::string window;
    WindowSample expected;
  };
  for (const Case& c : {Case{term_window, {"xterm", persian}}, Case{logo_window, {"xlogo", "Logo \u00e9t\u00e9"}},
                        Case{term_window, {"xterm", persian}}}) {
    ASSERT_TRUE(activate(c.window));
    const WindowSample s = sampler->sample();
    EXPECT_EQ(s.process_name, c.expected.process_name);
    EXPECT_EQ(s.window_title, c.expected.window_title);
  }
}

// xdotool writes _NET_WM_NAME as STRING, not UTF8_STRING: the title then
// comes from WM_NAME instead of being read as empty.
TEST_F(X11Sampler, ANetWmNameOfAnotherTypeFallsBackToWmName) {
  Child term({"xterm", "-name", "orvanta-renamed", "-e", "sleep", "600"});
  const std::string window = window_of("orvanta-renamed");
  ASSERT_FALSE(window.empty());
  ASSERT_FALSE(run("xdotool set_window --name 'named by a tool' " + window + " && echo ok").empty());
  ASSERT_TRUE(activate(window));
  EXPECT_EQ(make_sampler()->sample().window_title, "named by a tool");
}

TEST_F(X11Sampler, WindowNamingAnExitedProcessGivesUnknown) {
  Child logo({"xlogo", "-name", "orvanta-gone", "-title", "gone"});
  const std::string window = window_of("orvanta-gone");
  ASSERT_FALSE(window.empty());
  Child brief({"true"});
  const pid_t dead = brief.pid();
  brief.end();  // reaped here, so the pid is never signalled after it is free
  ASSERT_FALSE(run("xprop -id " + window + " -f _NET_WM_PID 32c -set _NET_WM_PID " +
                   std::to_string(dead) + " && echo ok")
                   .empty());
  ASSERT_TRUE(activate(window));
  const WindowSample s = make_sampler()->sample();
  EXPECT_EQ(s.process_name, UNKNOWN);
  EXPECT_EQ(s.window_title, "gone");
}

TEST_F(X11Sampler, ExecutableNameThatIsNotUtf8ComesBackAsValidUtf8) {
  const fs::path folder = orvanta::testing::build_dir() / ("sampler-test-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path program = folder / "logo\xff\xfe";
  fs::copy_file("/usr/bin/xlogo", program, fs::copy_options::overwrite_existing);
  Child logo({program.string(), "-name", "orvanta-bytes", "-title", "bytes"});
  const std::string window = window_of("orvanta-bytes");
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(activate(window));
  const WindowSample s = make_sampler()->sample();
  logo.end();
  fs::remove_all(folder);
  EXPECT_EQ(s.process_name, "logo\uFFFD\uFFFD");
  EXPECT_EQ(s.window_title, "bytes");
}

TEST_F(X11Sampler, MedianOfOneThousandSamples) {
  Child logo({"xlogo", "-name", "orvanta-bench", "-title", "bench"});
  const std::string window = window_of("orvanta-bench");
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(activate(window));
  auto sampler = make_sampler();
  ASSERT_EQ(sampler->sample().process_name, "xlogo");
  std::vector<double> ms;
  for (int i = 0; i < 1000; ++i) {
    const auto start = steady_clock::now();
    core::get_active_window_info(*sampler);
    ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("get_active_window_info over 1000 samples: median %.3f ms, 99th percentile %.3f ms\n",
              ms[500], ms[990]);
}

// An X server of the test's own, without a window manager. Tests run in
// parallel: each server's number is claimed with a lock on a file of its own
// first, so two tests never start servers on one number (the second server
// would fail while the first one answered for it, then vanished with it).
class PrivateServer {
 public:
  PrivateServer() {
    for (number_ = 140; number_ < 200; ++number_) {
      const std::string n = std::to_string(number_);
      if (fs::exists("/tmp/.X11-unix/X" + n) || fs::exists("/tmp/.X" + n + "-lock")) continue;
      claim_ = open(("/tmp/orvanta-test-display-" + n + ".claim").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
      if (claim_ >= 0 && flock(claim_, LOCK_EX | LOCK_NB) == 0) break;
      if (claim_ >= 0) close(claim_);
      claim_ = -1;
    }
    start();
  }
  ~PrivateServer() {
    server_.reset();
    if (claim_ >= 0) close(claim_);
  }
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;
  std::string name() const { return ":" + std::to_string(number_); }
  // A busy machine can take many seconds to bring an X server up: the wait
  // is generous and ends early only if the server has already exited.
  // -noreset: without it the server starts over when its last client leaves
  // (the readiness check below is one), and a connection made while it does
  // so fails.
  void start() {
    server_ = std::make_unique<Child>(std::vector<std::string>{"Xvfb", name(), "-screen", "0", "640x480x24",
                                                               "-nolisten", "tcp", "-noreset"});
    const auto give_up = steady_clock::now() + 90s;
    while (steady_clock::now() < give_up) {
      if (!run("DISPLAY=" + name() + " xdpyinfo >/dev/null 2>&1 && echo ok").empty()) return;
      if (waitpid(server_->pid(), nullptr, WNOHANG) == server_->pid()) break;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the private X server " << name() << " did not start";
  }
  void stop() { server_.reset(); }

 private:
  int number_ = 0;
  int claim_ = -1;
  std::unique_ptr<Child> server_;
};

// Points DISPLAY at another server for one test.
class DisplayOverride {
 public:
  explicit DisplayOverride(const std::string& name) : saved_(std::getenv("DISPLAY")) {
    setenv("DISPLAY", name.c_str(), 1);
  }
  ~DisplayOverride() { setenv("DISPLAY", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

TEST_F(X11Sampler, WithoutAWindowManagerTheInputFocusIsSampled) {
  PrivateServer server;
  DisplayOverride display(server.name());
  auto sampler = make_sampler();
  // Nothing has the focus yet (PointerRoot): no window.
  EXPECT_EQ(sampler->sample().process_name, "");
  Child logo({"xlogo", "-name", "orvanta-focus", "-title", "focused"});
  const std::string window = window_of("orvanta-focus");
  ASSERT_FALSE(window.empty());
  ASSERT_FALSE(run("timeout 5 xdotool windowfocus --sync " + window + " && echo ok").empty());
  const WindowSample s = sampler->sample();
  EXPECT_EQ(s.process_name, "xlogo");
  EXPECT_EQ(s.window_title, "focused");
}

TEST_F(X11Sampler, LostConnectionThrowsWithoutEndingTheProcessAndReconnects) {
  PrivateServer server;
  DisplayOverride display(server.name());
  auto sampler = make_sampler();
  EXPECT_NO_THROW(sampler->sample());
  server.stop();
  EXPECT_ANY_THROW(sampler->sample());  // the connection breaks
  EXPECT_ANY_THROW(sampler->sample());  // no server to reconnect to
  server.start();
  Child logo({"xlogo", "-name", "orvanta-back", "-title", "back again"});
  const std::string window = window_of("orvanta-back");
  ASSERT_FALSE(window.empty());
  ASSERT_FALSE(run("timeout 5 xdotool windowfocus --sync " + window + " && echo ok").empty());
  const WindowSample s = sampler->sample();
  EXPECT_EQ(s.process_name, "xlogo");
  EXPECT_EQ(s.window_title, "back again");
}

}  // namespace
}  // namespace orvanta::platform
