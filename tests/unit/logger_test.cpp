#include "logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "paths.h"
#include "test_support.h"

namespace orvanta::logger_test {

struct DiskFull : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace {

namespace fs = std::filesystem;
using orvanta::testing::at;

const std::string LOOP_MESSAGE = "خطای غیرمنتظره در حلقهٔ ردیابی؛ ردیابی ادامه می\u200cیابد";

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> lines;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RecordLayout, TimeWithCommaAndMillisecondsThenLevelNameAndMessage) {
  EXPECT_EQ(logger::format_record(at(2026, 12, 15, 9, 5, 3, 7000), "core", LOOP_MESSAGE, "std::runtime_error: boom"),
            "2026-12-15 09:05:03,007 [ERROR] core: " + LOOP_MESSAGE + "\nstd::runtime_error: boom\n");
  // Milliseconds are cut, not rounded; details keep their own final line break.
  EXPECT_EQ(logger::format_record(at(2026, 1, 2, 23, 59, 59, 999999), "main", "m", "a\nb\n"),
            "2026-01-02 23:59:59,999 [ERROR] main: m\na\nb\n");
  EXPECT_EQ(logger::format_record(at(2026, 1, 2), "summarizer", "m", ""),
            "2026-01-02 00:00:00,000 [ERROR] summarizer: m\n");
}

class Log : public orvanta::testing::TempDataDir {};

TEST_F(Log, OpeningCreatesAnEmptyFile) {
  logger::open_log();
  ASSERT_TRUE(fs::exists(dir / "orvanta.log"));
  EXPECT_EQ(fs::file_size(dir / "orvanta.log"), 0u);
}

TEST_F(Log, SameLoggerTwiceWritesOneRecord) {
  logger::open_log();
  const logger::Logger& first = logger::get_logger("core");
  const logger::Logger& second = logger::get_logger("core");
  EXPECT_EQ(&first, &second);
  EXPECT_NE(&first, &logger::get_logger("main"));
  try {
    throw DiskFull("no space left");
  } catch (...) {
    second.exception(LOOP_MESSAGE);
  }
  const std::string content = read_file(dir / "orvanta.log");
  const std::regex layout(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[ERROR\] core: )");
  EXPECT_TRUE(std::regex_search(content, layout)) << content;
  EXPECT_EQ(content.substr(24), "[ERROR] core: " + LOOP_MESSAGE + "\norvanta::logger_test::DiskFull: no space left\n");
}

TEST_F(Log, RecordsAreAppendedAcrossOpens) {
  fs::path log = dir / "orvanta.log";
  write_file_atomic(log, "earlier run\n");
  logger::open_log();
  logger::get_logger("main").error("m", "d");
  EXPECT_THAT(lines_of(read_file(log)), ::testing::ElementsAre("earlier run", ::testing::EndsWith("[ERROR] main: m"), "d"));
}

TEST_F(Log, ExceptionKindsOfNonStandardThrows) {
  logger::open_log();
  try {
    throw 42;
  } catch (...) {
    logger::get_logger("main").exception("x");
  }
  try {
    throw std::out_of_range("index 3");
  } catch (...) {
    logger::get_logger("main").exception("y");
  }
  EXPECT_THAT(lines_of(read_file(dir / "orvanta.log")),
              ::testing::ElementsAre(::testing::EndsWith("main: x"), "int", ::testing::EndsWith("main: y"),
                                     "std::out_of_range: index 3"));
}

TEST_F(Log, UnopenableLogFailsWithAClearReason) {
  paths::use_base_dir(dir / "missing-folder");
  try {
    logger::open_log();
    FAIL() << "opened a log in a folder that does not exist";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("orvanta.log"));
    EXPECT_THAT(e.what(), ::testing::HasSubstr("No such file or directory"));
  }
  // Writing a record then must not throw: it goes to standard error.
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(logger::get_logger("core").error("lost?", "details"));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("[ERROR] core: lost?\ndetails\n"));
}

TEST_F(Log, FollowsAMovedDataDirectory) {
  logger::open_log();
  logger::get_logger("core").error("first", "d1");
  const fs::path other = dir / "other";
  fs::create_directories(other);
  paths::use_base_dir(other);
  logger::get_logger("core").error("second", "d2");
  EXPECT_THAT(lines_of(read_file(dir / "orvanta.log")), ::testing::ElementsAre(::testing::EndsWith("core: first"), "d1"));
  EXPECT_THAT(lines_of(read_file(other / "orvanta.log")),
              ::testing::ElementsAre(::testing::EndsWith("core: second"), "d2"));
}

TEST_F(Log, FirstRecordOpensTheLogWhenNothingElseDid) {
  // A fresh data directory: no open_log call for it yet.
  logger::get_logger("summarizer").error("m", "d");
  EXPECT_THAT(lines_of(read_file(dir / "orvanta.log")), ::testing::ElementsAre(::testing::EndsWith("summarizer: m"), "d"));
}

TEST_F(Log, RecordsFromManyThreadsNeverInterleave) {
  logger::open_log();
  constexpr int threads = 8, records = 150;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t] {
      const std::string name = "t" + std::to_string(t);
      const std::string details(3000 + t, static_cast<char>('a' + t));
      for (int i = 0; i < records; ++i) logger::get_logger(name).error(name + "-" + std::to_string(i), details);
    });
  }
  for (auto& w : workers) w.join();
  const auto lines = lines_of(read_file(dir / "orvanta.log"));
  ASSERT_EQ(lines.size(), 2u * threads * records);
  std::vector<int> next(threads, 0);
  const std::regex header(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[ERROR\] t(\d): t(\d)-(\d+)$)");
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, header)) << lines[i].substr(0, 80);
    const int t = std::stoi(m[1]);
    ASSERT_EQ(std::stoi(m[2]), t);
    // Each thread's records appear whole and in its own order.
    ASSERT_EQ(std::stoi(m[3]), next[t]++);
    ASSERT_EQ(lines[i + 1], std::string(3000 + t, static_cast<char>('a' + t)));
  }
}

}  // namespace
}  // namespace orvanta::logger_test
