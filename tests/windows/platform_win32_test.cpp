// What only the Windows platform layer has, on a real Win32 implementation:
// UTF-16 conversions and paths, a data folder with a Persian name, and the
// summary over WinHTTP. The cases both platforms share (files, the Run key
// and the Credential Manager among them) are in the contract tests
// (platform_*_test.cpp).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "common.h"
#include "db.h"
#include "paths.h"
#include "platform.h"
#include "settings.h"
#include "summarizer.h"
#include "test_support.h"
#include "text.h"
#include "windows/windows_support.h"

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using win::widen;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TextWin32, TrimRemovesEveryKindOfSpaceOnlyAtTheEnds) {
  EXPECT_EQ(text::trim_unicode_whitespace("\u3000\u00a0 \t\u0628\u0631\u0646\u0627\u0645\u0647 \u00a0\u0646\u0648\u06cc\u0633\u06cc\n\u2029"),
            "\u0628\u0631\u0646\u0627\u0645\u0647 \u00a0\u0646\u0648\u06cc\u0633\u06cc");
  EXPECT_EQ(text::trim_unicode_whitespace("\u200cx\u200c"), "\u200cx\u200c");
  EXPECT_EQ(text::trim_unicode_whitespace(" \u3000 "), "");
  EXPECT_EQ(trim(" \u00a0 sk-or \u3000"), "sk-or");
}

TEST(TextWin32, ConversionsKeepSurrogatePairsAndReplaceBrokenInput) {
  const std::string s = "a\u06f1\U0001F600";
  EXPECT_EQ(text::utf8_to_utf16(s), u"a\u06f1\U0001F600");
  EXPECT_EQ(text::utf16_to_utf8(u"a\u06f1\U0001F600"), s);
  EXPECT_EQ(text::utf8_to_utf32(s), U"a\u06f1\U0001F600");
  EXPECT_EQ(text::utf8_to_utf32("a\xff" "b"), U"a\uFFFDb");
  EXPECT_EQ(text::utf8_to_utf16("a\xc3"), u"a\uFFFD");
}

TEST(TextWin32, WholeNumbersInPersianAndArabicIndicDigits) {
  EXPECT_EQ(to_whole_number(json("\u06f1\u06f2")), 12);
  EXPECT_EQ(to_whole_number(json("\u00a0-\u0664\u0665\u3000")), -45);
  EXPECT_THROW(to_whole_number(json("\u00b2")), ConversionError);
}

// --- Files in a folder with a Persian name ----------------------------------

class PersianFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / fs::path(u8"اورونتا-داده\u200cها-" + std::u8string(u8"۱"));
    fs::remove_all(dir);
    fs::create_directories(dir);
    paths::use_base_dir(dir);
    paths::use_resource_dir(build_dir() / "resources");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

TEST_F(PersianFolder, SettingsAndDatabaseLiveThere) {
  settings::set_poll_interval(json("\u06f7"));
  EXPECT_EQ(slurp(dir / "settings.json"),
            "{\n  \"poll_interval\": 7,\n  \"run_on_startup\": false,\n  \"openrouter_api_key\": \"\",\n"
            "  \"openrouter_model\": \"minimax/minimax-m3:free\",\n  \"streak_threshold_minutes\": 120,\n"
            "  \"idle_threshold_minutes\": 5,\n  \"idle_exempt_categories\": [\n    \"\u0631\u0633\u0627\u0646\u0647\"\n  ],\n"
            "  \"week_start\": \"saturday\",\n  \"category_colors\": {},\n  \"goal_kinds\": {},\n"
            "  \"never_record_programs\": [],\n  \"never_store_title_programs\": [],\n"
            "  \"hide_private_window_titles\": true,\n  \"ai_summary_include_tasks\": true,\n"
            "  \"rest_days\": [\n    5\n  ],\n  \"day_starts_at\": \"06:00\",\n"
            "  \"alerts\": {\n    \"limit_reached\": false,\n    \"limit_near\": false,\n    \"goal_met\": false,\n"
            "    \"break_reminder\": false,\n    \"break_minutes\": 50,\n    \"summary_at\": \"\",\n"
            "    \"quiet_from\": \"\",\n    \"quiet_to\": \"\"\n  },\n"
            "  \"sync\": {\n    \"enabled\": false,\n    \"folder\": \"\",\n    \"share_titles\": true\n  }\n}");
  db::init_db();
  db::insert_activity("\u0648\u06cc\u0631\u0627\u06cc\u0634\u06af\u0631.exe", "t", "c", "2026-03-14T09:00:00", 5);
  EXPECT_TRUE(fs::exists(dir / "orvanta.db"));
}

TEST(PathsWin32, ExecutablePathIsTheRunningProgram) {
  const fs::path exe = paths::executable_path();
  EXPECT_EQ(exe, win::programs_dir() / "platform_win32_test.exe");
  EXPECT_TRUE(exe.is_absolute());
}

// --- WinHTTP against loopback servers on the Linux side ----------------------

class LoopbackServers {
 public:
  LoopbackServers() {
    const char* source = ORVANTA_SOURCE_DIR;
    win::start_unix_program(L"/usr/bin/python3 " + win::quoted(widen(source) + L"/tests/support/loopback_servers.py") +
                            L" " + win::quoted(widen(folder_.unix_path)));
    const fs::path ports = folder_.windows_path / "ports";
    if (!win::wait_until([&] { return fs::exists(ports); }, 30s)) throw std::runtime_error("no loopback servers");
    std::istringstream in(slurp(ports));
    in >> http_port_ >> https_port_;
  }
  ~LoopbackServers() { std::ofstream(folder_.windows_path / "stop") << "stop"; }

  std::string http(int status) const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + "/status/" + std::to_string(status);
  }
  std::string http_path(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(http_port_) + path; }
  std::string https() const { return "https://127.0.0.1:" + std::to_string(https_port_) + "/api/v1/chat/completions"; }

 private:
  win::UnixFolder folder_;
  int http_port_ = 0;
  int https_port_ = 0;
};

LoopbackServers& servers() {
  static LoopbackServers s;
  return s;
}

class MemoryStore : public platform::SecretStore {
 public:
  std::optional<std::string> read() override { return secret; }
  void write(const std::string& s) override { secret = s; }
  void clear() override { secret.reset(); }
  std::optional<std::string> secret = "sk-or-v1-5ec7e7a11ce";
};

class SummaryOverWinHttp : public TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    settings::use_secret_store(std::make_shared<MemoryStore>());
    db::init_db();
    db::insert_activity("code.exe", "main.cpp", "\u0628\u0631\u0646\u0627\u0645\u0647", "2026-03-14T09:00:00", 150);
  }
  void TearDown() override {
    settings::use_secret_store(nullptr);
    TempDataDir::TearDown();
  }
  json summary(const std::string& url) {
    auto client = platform::make_http_client();
    return summarizer::get_daily_summary(url, *client, 10s, clock);
  }
  std::string log() const { return slurp(dir / "orvanta.log"); }
  FakeClock clock{at(2026, 3, 14, 15, 30)};
};

TEST_F(SummaryOverWinHttp, OkAnswerGivesTheTrimmedSummary) {
  EXPECT_EQ(summary(servers().http(200)), (json{{"status", "success"}, {"summary", "\u062e\u0644\u0627\u0635\u0647\u200c\u06cc \u0627\u0645\u0631\u0648\u0632"}}));
}

TEST_F(SummaryOverWinHttp, Status401GivesTheInvalidKeyMessage) {
  EXPECT_EQ(summary(servers().http(401)), (json{{"status", "error"}, {"message", "کلید API نامعتبره."}}));
  EXPECT_NE(log().find(" [ERROR] summarizer: خطای HTTP از OpenRouter\n"), std::string::npos) << log();
}

TEST_F(SummaryOverWinHttp, Status503GivesTheServerErrorMessageWithTheCode) {
  EXPECT_EQ(summary(servers().http(503)), (json{{"status", "error"}, {"message", "خطای سرور (کد 503)"}}));
  EXPECT_NE(log().find(" [ERROR] summarizer: خطای HTTP از OpenRouter\n"), std::string::npos) << log();
}

TEST_F(SummaryOverWinHttp, SelfSignedCertificateIsRefused) {
  EXPECT_EQ(summary(servers().https()),
            (json{{"status", "error"}, {"message", "اتصال به سرویس هوش مصنوعی برقرار نشد."}}));
  EXPECT_NE(log().find(" [ERROR] summarizer: خطا در گرفتن خلاصه از OpenRouter\n"), std::string::npos) << log();
  EXPECT_EQ(log().find("sk-or-v1-5ec7e7a11ce"), std::string::npos) << log();
}

}  // namespace
}  // namespace orvanta::testing

#include "platform/windows/idle_win32.h"

namespace orvanta::testing {
namespace {

TEST(IdleWin32, TickDistanceIsRightAcrossTheWrapOfTheTickCount) {
  using platform::win32::ticks_since;
  EXPECT_EQ(ticks_since(5000, 2000), std::chrono::milliseconds(3000));
  EXPECT_EQ(ticks_since(100, 0xFFFFFF00u), std::chrono::milliseconds(356));  // wrapped in between
  EXPECT_EQ(ticks_since(7, 7), std::chrono::milliseconds(0));
}

TEST(IdleWin32, IdleSourceReportsAnIdleTimeAndNoLock) {
  auto idle = platform::make_idle_source();
  ASSERT_TRUE(idle->available());
  const platform::IdleState state = idle->query();
  ASSERT_TRUE(state.idle);
  EXPECT_GE(state.idle->count(), 0);
  EXPECT_LT(*state.idle, std::chrono::hours(24 * 50));
  EXPECT_FALSE(state.locked);
}

class FileLockWin32 : public TempDataDir {};

TEST_F(FileLockWin32, SecondLockOnTheFileIsRefusedUntilTheFirstIsReleased) {
  const fs::path path = dir / "tracker.lock";
  auto first = platform::try_lock_file(path);
  ASSERT_TRUE(first);
  EXPECT_FALSE(platform::try_lock_file(path));
  first.reset();
  EXPECT_TRUE(platform::try_lock_file(path));
}

}  // namespace
}  // namespace orvanta::testing
