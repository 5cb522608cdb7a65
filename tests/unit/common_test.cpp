#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <vector>

#ifdef __linux__
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

#include "common.h"
#include "solar_hijri.h"
#include "paths.h"
#include "test_support.h"
#include "text.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using orvanta::testing::at;

// Runs before any test moves the folders (ctest runs every test in its own
// process anyway). The build folder holds no portable marker, so on Linux the
// data folder is the user's one (XDG_DATA_HOME, private to the test desktop),
// as for the program started from the build folder.
TEST(Paths, DefaultsAreTheUserDataFolderAndTheBuildFoldersResources) {
  const fs::path exe = paths::executable_path();
#ifdef _WIN32
  EXPECT_EQ(exe.filename(), "unit_tests.exe");
#else
  EXPECT_EQ(exe.filename(), "unit_tests");
#endif
  ASSERT_FALSE(fs::exists(exe.parent_path() / paths::PORTABLE_MARKER));
#ifdef _WIN32
  const fs::path data = exe.parent_path();
#else
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const fs::path data = xdg && *xdg ? fs::path(xdg) / "orvanta"
                                    : fs::path(std::getenv("HOME")) / ".local" / "share" / "orvanta";
#endif
  EXPECT_EQ(paths::get_base_dir(), data);
  EXPECT_EQ(paths::LOG_PATH(), data / "orvanta.log");
  EXPECT_EQ(paths::get_resource_path("frontend/index.html"), exe.parent_path() / "resources" / "frontend/index.html");
  // The build places the shipped rule file there.
  EXPECT_TRUE(fs::is_regular_file(paths::get_resource_path("categories.json")));
}

// --- Whole-number conversion --------------------------------------------------

struct WholeNumberCase {
  const char* json_text;
  std::int64_t expected;
};

class WholeNumberAccepted : public ::testing::TestWithParam<WholeNumberCase> {};

TEST_P(WholeNumberAccepted, GivesTheValue) {
  const json value = json::parse(GetParam().json_text);
  EXPECT_EQ(to_whole_number(value), GetParam().expected) << GetParam().json_text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeNumberAccepted,
    ::testing::Values(
        WholeNumberCase{"12", 12}, WholeNumberCase{"-12", -12}, WholeNumberCase{"0", 0},
        WholeNumberCase{"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        WholeNumberCase{"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        WholeNumberCase{"7.9", 7}, WholeNumberCase{"-7.9", -7}, WholeNumberCase{"-0.5", 0},
        WholeNumberCase{"3.0", 3}, WholeNumberCase{"true", 1}, WholeNumberCase{"false", 0},
        WholeNumberCase{R"("12")", 12}, WholeNumberCase{R"(" 7 ")", 7}, WholeNumberCase{R"("-0")", 0},
        WholeNumberCase{R"("+5")", 5}, WholeNumberCase{R"("-42")", -42},
        WholeNumberCase{R"("1_000")", 1000}, WholeNumberCase{R"("1_2_3")", 123},
        WholeNumberCase{"\"\u06f1\u06f2\"", 12},                     // Persian ۱۲
        WholeNumberCase{"\"\u0661\u0662\"", 12},                     // Arabic-Indic ١٢
        WholeNumberCase{"\"-\u06f3_\u06f0\"", -30},                  // Persian with an underscore
        WholeNumberCase{"\"\u0967\u0966\"", 10},                     // Devanagari
        WholeNumberCase{"\"\u3000\u00a0\\t42\\n\u2003\"", 42},       // Unicode white space around
        WholeNumberCase{R"("9223372036854775807")", std::numeric_limits<std::int64_t>::max()},
        WholeNumberCase{R"("-9223372036854775808")", std::numeric_limits<std::int64_t>::min()},
        WholeNumberCase{R"("007")", 7}));

class WholeNumberRejected : public ::testing::TestWithParam<const char*> {};

TEST_P(WholeNumberRejected, ThrowsNamingTheValue) {
  const json value = json::parse(GetParam());
  try {
    to_whole_number(value);
    FAIL() << "accepted " << GetParam();
  } catch (const ConversionError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr(value.dump())) << GetParam();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeNumberRejected,
                         ::testing::Values("null", "[]", "[1]", "{}", R"({"a":1})", R"("")", R"("   ")",
                                           R"("12.5")", R"("1__2")", R"("_1")", R"("1_")", R"("+")",
                                           R"("-")", R"("+-1")", R"("1 2")", R"("12a")", R"("0x10")",
                                           R"("1e3")", "\"\u00b2\"",  // superscript two is not a decimal digit
                                           R"("9223372036854775808")", R"("-9223372036854775809")",
                                           R"("99999999999999999999999")", "1e30", "-1e30",
                                           "9223372036854775808", "18446744073709551615",
                                           "9.3e18"));

TEST(WholeNumber, RejectsNotANumberAndInfinity) {
  EXPECT_THROW(to_whole_number(json(std::numeric_limits<double>::quiet_NaN())), ConversionError);
  EXPECT_THROW(to_whole_number(json(std::numeric_limits<double>::infinity())), ConversionError);
  EXPECT_THROW(to_whole_number(json(-std::numeric_limits<double>::infinity())), ConversionError);
}

TEST(WholeNumber, LargestDoubleBelowTheLimitIsKept) {
  // 2^63 - 1024 is the largest double under 2^63.
  EXPECT_EQ(to_whole_number(json(9223372036854774784.0)), 9223372036854774784LL);
  EXPECT_EQ(to_whole_number(json(-9223372036854775808.0)), std::numeric_limits<std::int64_t>::min());
}

// --- Truthiness, trimming, blankness -----------------------------------------

TEST(Truthiness, FollowsTheTable) {
  for (const char* falsy : {"false", "null", "0", "0.0", "-0.0", R"("")", "[]", "{}"})
    EXPECT_FALSE(is_truthy(json::parse(falsy))) << falsy;
  for (const char* truthy : {"true", "1", "-1", "0.5", R"(" ")", R"("0")", R"("false")", "[0]", R"({"a":null})"})
    EXPECT_TRUE(is_truthy(json::parse(truthy))) << truthy;
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
  EXPECT_EQ(trim("  Code.EXE  "), "Code.EXE");
  EXPECT_EQ(trim("\u3000\u00a0\t\n a b \u2028\u202f"), "a b");
  EXPECT_EQ(trim(" \u200c\u0645\u0646 "), "\u200c\u0645\u0646");  // ZWNJ is not white space
  EXPECT_EQ(trim("\u200bx\u200b"), "\u200bx\u200b");               // nor is the zero-width space
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim(" \xff "), "\xff");  // broken UTF-8 is kept as it is
}

TEST(Blank, NullAndWhiteSpaceTexts) {
  EXPECT_TRUE(is_blank(json()));
  EXPECT_TRUE(is_blank(json("")));
  EXPECT_TRUE(is_blank(json(" \u3000\t")));
  EXPECT_FALSE(is_blank(json("x")));
  EXPECT_FALSE(is_blank(json(0)));
  EXPECT_FALSE(is_blank(json(false)));
}

// --- Rounding -------------------------------------------------------------------

struct RoundCase {
  std::int64_t numerator, denominator, expected;
};

class RoundHalfEven : public ::testing::TestWithParam<RoundCase> {};

TEST_P(RoundHalfEven, GivesTheNearestTiesToEven) {
  const auto& c = GetParam();
  EXPECT_EQ(round_half_even(c.numerator, c.denominator), c.expected) << c.numerator << "/" << c.denominator;
}

constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundHalfEven,
    ::testing::Values(RoundCase{1, 2, 0}, RoundCase{3, 2, 2}, RoundCase{5, 2, 2}, RoundCase{91, 2, 46},
                      RoundCase{-1, 2, 0}, RoundCase{-3, 2, -2}, RoundCase{-5, 2, -2}, RoundCase{150, 60, 2},
                      RoundCase{90, 60, 2}, RoundCase{30, 60, 0}, RoundCase{31, 60, 1}, RoundCase{29, 60, 0},
                      RoundCase{-31, 60, -1}, RoundCase{1, -2, 0}, RoundCase{3, -2, -2}, RoundCase{-3, -2, 2},
                      RoundCase{7, 3, 2}, RoundCase{-7, 3, -2}, RoundCase{8, 3, 3}, RoundCase{0, 5, 0},
                      RoundCase{MAX, 1, MAX}, RoundCase{MIN, 1, MIN}, RoundCase{MAX, 2, 4611686018427387904},
                      RoundCase{MIN, 2, -4611686018427387904}, RoundCase{MAX, 60, 153722867280912930},
                      RoundCase{MIN, 60, -153722867280912930}, RoundCase{MIN, -2, 4611686018427387904},
                      RoundCase{MAX, MAX, 1}, RoundCase{MIN, MIN, 1}));

TEST(RoundHalfEvenErrors, ZeroDenominatorAndUnrepresentableQuotient) {
  EXPECT_THROW(round_half_even(1, 0), std::invalid_argument);
  EXPECT_THROW(round_half_even(MIN, -1), std::overflow_error);
}

// --- Timestamps and dates -------------------------------------------------------

TEST(TimestampText, MicrosecondsOnlyWhenNotZero) {
  EXPECT_EQ(timestamp_text(at(2026, 12, 15, 9, 5, 3)), "2026-12-15T09:05:03");
  EXPECT_EQ(timestamp_text(at(2026, 12, 15, 9, 5, 3, 7000)), "2026-12-15T09:05:03.007000");
  EXPECT_EQ(timestamp_text(at(2026, 1, 2, 23, 59, 59, 999999)), "2026-01-02T23:59:59.999999");
  EXPECT_EQ(timestamp_text(at(2026, 1, 2, 0, 0, 0, 1)), "2026-01-02T00:00:00.000001");
  EXPECT_EQ(timestamp_text(at(987, 3, 4)), "0987-03-04T00:00:00");
}

TEST(DateKey, AndAddDaysAcrossMonthYearAndLeapDay) {
  const auto d = [](int y, unsigned m, unsigned dd) { return year_month_day(year(y), month(m), day(dd)); };
  EXPECT_EQ(date_key(d(2026, 3, 9)), "2026-03-09");
  EXPECT_EQ(date_key(add_days(d(2026, 12, 31), 1)), "2027-01-01");
  EXPECT_EQ(date_key(add_days(d(2027, 1, 1), -1)), "2026-12-31");
  EXPECT_EQ(date_key(add_days(d(2028, 2, 28), 1)), "2028-02-29");
  EXPECT_EQ(date_key(add_days(d(2026, 3, 1), -1)), "2026-02-28");
  EXPECT_EQ(date_key(add_days(d(2026, 5, 10), -120)), "2026-01-10");
}

// Nowruz, the leap Esfand 30 of 1399 and 1403, the common Esfand 29 of
// 1404, the first and last days of 1405, and the ends of the covered years.
TEST(SolarHijri, FromGregorianAcrossYearEndsAndLeapYears) {
  using solar_hijri::Date;
  using namespace std::chrono;
  const auto d = [](int y, unsigned m, unsigned dd) { return year_month_day(year(y), month(m), day(dd)); };
  const std::vector<std::pair<std::chrono::year_month_day, std::optional<Date>>> cases = {
      {d(2021, 3, 20), Date{1399, 12, 30}}, {d(2021, 3, 21), Date{1400, 1, 1}},
      {d(2025, 3, 20), Date{1403, 12, 30}}, {d(2025, 3, 21), Date{1404, 1, 1}},
      {d(2026, 3, 20), Date{1404, 12, 29}}, {d(2026, 3, 21), Date{1405, 1, 1}},
      {d(2026, 9, 22), Date{1405, 6, 31}},  {d(2026, 9, 23), Date{1405, 7, 1}},
      {d(2026, 12, 17), Date{1405, 9, 26}}, {d(2027, 3, 20), Date{1405, 12, 29}},
      {d(1970, 1, 1), Date{1348, 10, 11}},  {d(500, 1, 1), std::nullopt},
      {d(4000, 1, 1), std::nullopt},
  };
  for (const auto& [gregorian, expected] : cases) {
    EXPECT_EQ(solar_hijri::from_gregorian(gregorian), expected) << date_key(gregorian);
  }
  EXPECT_EQ(solar_hijri::persian_text({1405, 9, 6}), "۱۴۰۵-۰۹-۰۶");
  EXPECT_EQ(persian_digits("12:05 a"), "۱۲:۰۵ a");
}

TEST(SystemClock, LocalTimeMatchesTheCLibrary) {
  const std::time_t before = std::time(nullptr);
  const LocalDateTime now = system_clock().local_now();
  const std::time_t after = std::time(nullptr);
  std::tm tm{};
  localtime_r(&before, &tm);
  // Compare at minute precision unless the minute turned during the reads.
  if (before / 60 == after / 60) {
    const auto hms = hh_mm_ss<microseconds>(now.time_of_day);
    EXPECT_EQ(static_cast<int>(now.date.year()), tm.tm_year + 1900);
    EXPECT_EQ(static_cast<unsigned>(now.date.month()), static_cast<unsigned>(tm.tm_mon + 1));
    EXPECT_EQ(static_cast<unsigned>(now.date.day()), static_cast<unsigned>(tm.tm_mday));
    EXPECT_EQ(hms.hours().count(), tm.tm_hour);
    EXPECT_EQ(hms.minutes().count(), tm.tm_min);
  }
  EXPECT_LT(now.time_of_day, hours(24));
  const auto a = system_clock().monotonic_now();
  EXPECT_LE(a, system_clock().monotonic_now());
}

// --- Files -----------------------------------------------------------------------

class Files : public orvanta::testing::TempDataDir {};

#ifdef __linux__
// Run in a copy of this binary: removes its own file (as an update replacing
// it would) and writes where it now thinks it lives.
TEST(Paths, DISABLED_ChildRemovesItsOwnExecutable) {
  const char* out = std::getenv("ORVANTA_TEST_OUT");
  ASSERT_NE(out, nullptr);
  fs::remove(paths::executable_path());
  write_file_atomic(out, paths::executable_path().string());
}

TEST_F(Files, ExecutableReplacedWhileRunningKeepsItsPath) {
  const fs::path copy = dir / "copy_test";
  fs::copy_file(paths::executable_path(), copy);
  const std::string out = "ORVANTA_TEST_OUT=" + (dir / "out").string();
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(const_cast<char*>(out.c_str()));
  envp.push_back(nullptr);
  std::string prog = copy.string(), filter = "--gtest_filter=Paths.DISABLED_ChildRemovesItsOwnExecutable",
              disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {prog.data(), filter.data(), disabled.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(dir / "out"), copy.string());
}
#endif

// --- Text helpers ----------------------------------------------------------------

TEST(Text, LowerCaseUsesFullUnicodeMapping) {
  EXPECT_EQ(text::to_lower("Code.EXE"), "code.exe");
  EXPECT_EQ(text::to_lower("\u0130stanbul"), "i\u0307stanbul");  // İ → i + combining dot
  EXPECT_EQ(text::to_lower("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");  // final sigma
  EXPECT_EQ(text::to_lower("\u0422\u0415\u041b\u0415\u0413\u0420\u0410\u041c"),
            "\u0442\u0435\u043b\u0435\u0433\u0440\u0430\u043c");
  EXPECT_EQ(text::to_lower("\u0641\u0627\u06cc\u0631\u0641\u0627\u06a9\u0633"),
            "\u0641\u0627\u06cc\u0631\u0641\u0627\u06a9\u0633");
  EXPECT_EQ(text::to_lower(""), "");
}

TEST(Text, ConversionsRoundTripAndReplaceBrokenSequences) {
  const std::string s = "a\u06f1\U0001F600";
  EXPECT_EQ(text::utf16_to_utf8(text::utf8_to_utf16(s)), s);
  EXPECT_EQ(text::utf8_to_utf16(s), u"a\u06f1\U0001F600");
  EXPECT_EQ(text::utf8_to_utf32(s), U"a\u06f1\U0001F600");
  EXPECT_EQ(text::utf8_to_utf32("a\xff" "b"), U"a\uFFFDb");
  EXPECT_EQ(text::utf8_to_utf16("a\xc3"), u"a\uFFFD");
}

TEST(Text, DigitValuesOfDecimalDigitsOnly) {
  EXPECT_EQ(text::digit_value(U'7'), 7);
  EXPECT_EQ(text::digit_value(U'\u06f9'), 9);
  EXPECT_EQ(text::digit_value(U'\u0660'), 0);
  EXPECT_EQ(text::digit_value(U'\u00b2'), std::nullopt);
  EXPECT_EQ(text::digit_value(U'\u2167'), std::nullopt);  // Roman numeral eight
  EXPECT_EQ(text::digit_value(U'a'), std::nullopt);
}

// --- Locations ---------------------------------------------------------------------

class Locations : public orvanta::testing::TempDataDir {};

TEST_F(Locations, MovedDataDirCarriesTheLogPath) {
  EXPECT_EQ(paths::get_base_dir(), dir);
  EXPECT_EQ(paths::LOG_PATH(), dir / "orvanta.log");
  EXPECT_EQ(paths::get_resource_path("categories.json"),
            orvanta::testing::build_dir() / "resources" / "categories.json");
  EXPECT_TRUE(fs::exists(paths::get_resource_path("categories.json")));
}

TEST_F(Files, StaleTemporariesOfInterruptedWritesGoAtTheNextWriteToTheSamePlace) {
  const fs::path target = dir / "orvanta_export.csv";
  const std::vector<fs::path> stale = {dir / ".orvanta_export.csv.tmp-1-0", dir / "orvanta_export.csv.tmp-77"};
  const fs::path fresh = dir / ".orvanta_export.csv.tmp-2-0";  // a write going on elsewhere
  const fs::path other = dir / ".settings.json.tmp-1-0";       // another file's
  for (const auto& p : {stale[0], stale[1], fresh, other}) std::ofstream(p) << "partial";
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& p : {stale[0], stale[1], other}) fs::last_write_time(p, old);
  write_file_atomic(target, "done");
  EXPECT_FALSE(fs::exists(stale[0]));
  EXPECT_FALSE(fs::exists(stale[1]));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(read_file(target), "done");
}

}  // namespace
}  // namespace orvanta
