#include "categorizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "paths.h"
#include "test_support.h"
#include "text.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace categorizer;

const std::string PROGRAMMING = "\u0628\u0631\u0646\u0627\u0645\u0647\u200c\u0646\u0648\u06cc\u0633\u06cc";  // برنامه‌نویسی
const std::string BROWSER = "\u0645\u0631\u0648\u0631\u06af\u0631";                                        // مرورگر

class Rules : public orvanta::testing::TempDataDir {
 protected:
  // A resource folder of the test's own, holding `default_rules` when given.
  void use_default_rules(const std::string* default_rules) {
    const fs::path resources = dir / "resources";
    fs::create_directories(resources);
    if (default_rules) write_file_atomic(resources / "categories.json", *default_rules);
    paths::use_resource_dir(resources);
  }
  void use_no_default() { use_default_rules(nullptr); }
  std::string rule_file() { return read_file(dir / "categories.json"); }
};

TEST_F(Rules, FileLivesInTheDataFolderAndTheDefaultAmongTheResources) {
  EXPECT_EQ(CATEGORIES_PATH(), dir / "categories.json");
  EXPECT_EQ(DEFAULT_CATEGORIES_RESOURCE(), orvanta::testing::build_dir() / "resources" / "categories.json");
}

TEST_F(Rules, ShippedDefaultIsAnObjectOfLowerCaseNamesToTexts) {
  const json rules = json::parse(read_file(DEFAULT_CATEGORIES_RESOURCE()));
  ASSERT_TRUE(rules.is_object());
  EXPECT_GE(rules.size(), 50u);
  for (const auto& [name, category] : rules.items()) {
    EXPECT_EQ(name, text::to_lower(trim(name)));
    EXPECT_TRUE(category.is_string() && !trim(category.get<std::string>()).empty()) << name;
  }
  EXPECT_EQ(rules["firefox.exe"], BROWSER);
  EXPECT_EQ(rules["code"], PROGRAMMING);
}

TEST_F(Rules, FirstLookupCopiesTheShippedDefaultByteForByte) {
  ASSERT_FALSE(fs::exists(CATEGORIES_PATH()));
  EXPECT_EQ(categorize("firefox"), BROWSER);
  EXPECT_EQ(categorize("Code.exe"), PROGRAMMING);
  EXPECT_EQ(rule_file(), read_file(DEFAULT_CATEGORIES_RESOURCE()));
}

TEST_F(Rules, CopyIsByteForByteEvenInAnotherLayout) {
  const std::string unusual = "{\"A.exe\" :\"x\",\r\n\"b\":\"\\u0645\"}\n";
  use_default_rules(&unusual);
  _ensure_categories_file();
  EXPECT_EQ(rule_file(), unusual);
  // Lookups lower-case the process name, and keys are taken as written.
  EXPECT_EQ(categorize("b"), "\u0645");
  EXPECT_EQ(categorize("a.exe"), DEFAULT_CATEGORY);
}

TEST_F(Rules, ExistingUserFileIsNeverReplacedByTheDefault) {
  write_file_atomic(CATEGORIES_PATH(), R"({"mine": "x"})");
  EXPECT_EQ(categorize("firefox"), DEFAULT_CATEGORY);
  EXPECT_EQ(rule_file(), R"({"mine": "x"})");
}

TEST_F(Rules, WithNeitherFileEverythingIsUncategorisedAndAddRuleCreatesTheFile) {
  use_no_default();
  EXPECT_EQ(categorize("firefox"), DEFAULT_CATEGORY);
  EXPECT_EQ(get_all_rules(), json::object());
  EXPECT_FALSE(fs::exists(CATEGORIES_PATH()));
  add_rule("  Code.EXE  ", " " + PROGRAMMING + "\t");
  EXPECT_EQ(rule_file(), "{\n    \"code.exe\": \"" + PROGRAMMING + "\"\n}");
  EXPECT_EQ(categorize("Code.exe"), PROGRAMMING);
  EXPECT_EQ(categorize("CODE.EXE"), PROGRAMMING);
  // No trimming on lookup: the sampler's names are taken as they are.
  EXPECT_EQ(categorize(" code.exe"), DEFAULT_CATEGORY);
}

TEST_F(Rules, ExistingKeyKeepsItsPlaceAndNewKeysGoLast) {
  use_no_default();
  save_rules(json::parse(R"({"b.exe": "1", "a.exe": "2", "c.exe": "3"})"));
  add_rule("A.EXE", "22");
  add_rule("\u3000d.exe\u00a0", "4");
  EXPECT_EQ(rule_file(),
            "{\n    \"b.exe\": \"1\",\n    \"a.exe\": \"22\",\n    \"c.exe\": \"3\",\n    \"d.exe\": \"4\"\n}");
  EXPECT_EQ(get_all_rules().dump(), R"({"b.exe":"1","a.exe":"22","c.exe":"3","d.exe":"4"})");
}

TEST_F(Rules, RemoveRuleTrimsLowerCasesAndAlwaysRewrites) {
  use_no_default();
  write_file_atomic(CATEGORIES_PATH(), R"({"a.exe":"x","b.exe":"y"})");
  remove_rule("nothing.exe");
  EXPECT_EQ(rule_file(), "{\n    \"a.exe\": \"x\",\n    \"b.exe\": \"y\"\n}");
  remove_rule("  A.Exe ");
  EXPECT_EQ(rule_file(), "{\n    \"b.exe\": \"y\"\n}");
  remove_rule("b.exe");
  EXPECT_EQ(rule_file(), "{}");
}

TEST_F(Rules, RemoveWithNeitherFileWritesAnEmptyObject) {
  use_no_default();
  remove_rule("x");
  EXPECT_EQ(rule_file(), "{}");
}

TEST_F(Rules, NonAsciiIsWrittenAsItIs) {
  use_no_default();
  add_rule("\u062a\u0644\u06af\u0631\u0627\u0645.exe", "\u06af\u0641\u062a\u06af\u0648 \"\u0648\" \\");
  EXPECT_EQ(rule_file(),
            "{\n    \"\u062a\u0644\u06af\u0631\u0627\u0645.exe\": \"\u06af\u0641\u062a\u06af\u0648 \\\"\u0648\\\" "
            "\\\\\"\n}");
}

struct CaseMapping {
  const char* added;
  const char* stored_key;
  const char* looked_up;
};

class UnicodeKeys : public Rules, public ::testing::WithParamInterface<CaseMapping> {};

TEST_P(UnicodeKeys, AreLowerCasedWithFullUnicodeRules) {
  use_no_default();
  add_rule(GetParam().added, "c");
  EXPECT_EQ(get_all_rules().begin().key(), GetParam().stored_key);
  EXPECT_EQ(categorize(GetParam().looked_up), "c");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnicodeKeys,
    ::testing::Values(CaseMapping{"\u0130DE.EXE", "i\u0307de.exe", "\u0130de.exe"},                 // Turkish İ
                      CaseMapping{"\u039c\u039f\u03a5\u03a3\u0399\u039a\u0397", "\u03bc\u03bf\u03c5\u03c3\u03b9\u03ba\u03b7",
                                  "\u039c\u03bf\u03c5\u03c3\u03b9\u03ba\u03b7"},                       // Greek
                      CaseMapping{"\u0422\u0415\u041b\u0415\u0413\u0420\u0410\u041c.EXE",
                                  "\u0442\u0435\u043b\u0435\u0433\u0440\u0430\u043c.exe",
                                  "\u0422\u0435\u043b\u0435\u0433\u0440\u0430\u043c.exe"},             // Cyrillic
                      CaseMapping{"\uff21.exe", "\uff41.exe", "\uff21.EXE"}));                         // full-width A

struct BrokenFile {
  const char* content;
  const char* reason;
};

class BrokenRules : public Rules, public ::testing::WithParamInterface<BrokenFile> {};

TEST_P(BrokenRules, FailNamingTheFileAndAreLeftUntouched) {
  write_file_atomic(CATEGORIES_PATH(), GetParam().content);
  for (const auto& call : std::vector<std::function<void()>>{
           [] { load_rules(); }, [] { categorize("x"); }, [] { add_rule("x", "y"); }, [] { remove_rule("x"); }}) {
    try {
      call();
      FAIL() << "accepted " << GetParam().content;
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr((dir / "categories.json").string()));
      EXPECT_THAT(e.what(), ::testing::HasSubstr(GetParam().reason));
    }
  }
  EXPECT_EQ(rule_file(), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenRules,
                         ::testing::Values(BrokenFile{"{not json", "not valid JSON"}, BrokenFile{"", "not valid JSON"},
                                           BrokenFile{"[\"a\"]", "does not hold a JSON object"},
                                           BrokenFile{"\"text\"", "does not hold a JSON object"}));

TEST_F(Rules, RuleWhoseCategoryIsNotATextCountsAsNoRule) {
  write_file_atomic(CATEGORIES_PATH(), R"({"a": 5, "b": null, "c": "ok"})");
  EXPECT_EQ(categorize("a"), DEFAULT_CATEGORY);
  EXPECT_EQ(categorize("b"), DEFAULT_CATEGORY);
  EXPECT_EQ(categorize("c"), "ok");
}

TEST_F(Rules, SaveRulesRejectsAnythingButAnObject) {
  EXPECT_THROW(save_rules(json::array()), std::invalid_argument);
  EXPECT_FALSE(fs::exists(CATEGORIES_PATH()));
}

TEST_F(Rules, ConcurrentAddsNeverLoseARuleAndReadersSeeWholeFiles) {
  use_no_default();
  constexpr int writers = 6, per_writer = 25;
  std::atomic<bool> done{false};
  std::atomic<int> reader_failures{0};
  std::thread reader([&] {
    std::size_t seen = 0;
    while (!done) {
      try {
        const json rules = get_all_rules();
        // Rules only grow, so a reader never sees fewer than before.
        if (rules.size() < seen) ++reader_failures;
        seen = rules.size();
      } catch (...) {
        ++reader_failures;
      }
    }
  });
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w)
    threads.emplace_back([w] {
      for (int i = 0; i < per_writer; ++i)
        add_rule("P" + std::to_string(w) + "-" + std::to_string(i) + ".EXE", "c" + std::to_string(w));
    });
  for (auto& t : threads) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(reader_failures, 0);
  const json rules = get_all_rules();
  ASSERT_EQ(rules.size(), static_cast<std::size_t>(writers * per_writer));
  for (int w = 0; w < writers; ++w)
    for (int i = 0; i < per_writer; ++i)
      EXPECT_EQ(rules.value("p" + std::to_string(w) + "-" + std::to_string(i) + ".exe", ""), "c" + std::to_string(w));
}

TEST_F(Rules, DeeplyNestedFileIsRefusedNotAStackOverflow) {
  std::ofstream(CATEGORIES_PATH(), std::ios::binary)
      << "{\"code\": " << std::string(300000, '[') << std::string(300000, ']') << "}";
  EXPECT_THROW(load_rules(), std::runtime_error);
  EXPECT_THROW(categorize("code"), std::runtime_error);
}

}  // namespace
}  // namespace orvanta
