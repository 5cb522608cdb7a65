// Title rules: which rule a title meets (plain and regular-expression
// patterns, Persian and mixed-direction titles, rules limited to a program),
// the fallback to the program rules, and that invalid rules never reach the file.
#include "title_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <vector>

#include "categorizer.h"
#include "classifier.h"
#include "test_support.h"

namespace orvanta::title_rules {
namespace {

namespace fs = std::filesystem;

const std::string WORK = "\u06a9\u0627\u0631";                                 // کار
const std::string MEETING = "\u062c\u0644\u0633\u0647";                        // جلسه
const std::string SHOPPING = "\u062e\u0631\u06cc\u062f";                       // خرید
const std::string VIDEO = "\u0648\u06cc\u062f\u06cc\u0648";                    // ویدیو
const std::string BROWSER = "\u0645\u0631\u0648\u0631\u06af\u0631";            // مرورگر
const std::string PROGRAMMING = "\u0628\u0631\u0646\u0627\u0645\u0647\u200c\u0646\u0648\u06cc\u0633\u06cc";  // برنامه‌نویسی

class TitleRules : public orvanta::testing::TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    write(categorizer::CATEGORIES_PATH(),
          R"({"firefox": ")" + BROWSER + R"(", "code": ")" + PROGRAMMING + R"("})");
  }
  static void write(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }
};

TEST_F(TitleRules, FirstMatchingRuleWinsElseTheProgramRule) {
  save_rules(json::parse(R"([
    {"pattern": "github.com/orvanta", "program": "firefox", "category": ")" + WORK + R"("},
    {"pattern": "\u062c\u0644\u0633\u0647", "category": ")" + MEETING + R"("},
    {"pattern": "(meet\\.google|zoom)\\.", "regex": true, "category": ")" + MEETING + R"("},
    {"pattern": "\u062f\u06cc\u062c\u06cc\u200c\u06a9\u0627\u0644\u0627|amazon", "regex": true, "program": "Firefox",
     "category": ")" + SHOPPING + R"("},
    {"pattern": "^YouTube\\b|\\bYouTube$", "regex": true, "category": ")" + VIDEO + R"("},
    {"pattern": "GITHUB", "category": ")" + WORK + R"("}
  ])"));
  const auto rules = classifier::Classifier::current();
  struct Case {
    std::string program, title, expected;
  };
  const std::vector<Case> cases = {
      // Plain text, limited to one program, ignoring case.
      {"firefox", "Pull request - GitHub.com/Orvanta/core", WORK},
      // The same title in another program falls through to the later rule.
      {"code", "github.com/orvanta/core", WORK},
      // Persian text inside a mixed-direction title, with a direction mark.
      {"thunderbird", "\u200f\u062f\u0639\u0648\u062a \u0628\u0647 \u062c\u0644\u0633\u0647 - Team Sync", MEETING},
      // Earlier rules win over later ones that also match.
      {"firefox", "\u062c\u0644\u0633\u0647 \u062f\u0631 github", MEETING},
      // Regular expressions, case-insensitive, with alternation and anchors.
      {"chrome", "Daily - Meet.Google.com", MEETING},
      {"firefox", "\u062f\u06cc\u062c\u06cc\u200c\u06a9\u0627\u0644\u0627 - \u06af\u0648\u0634\u06cc", SHOPPING},
      {"FireFox", "Amazon.de: Basket", SHOPPING},
      {"chrome", "Amazon.de: Basket", std::string(DEFAULT_CATEGORY)},  // the shopping rule is firefox's
      {"firefox", "youtube", VIDEO},
      {"firefox", "Music \u2014 YouTube", VIDEO},
      {"firefox", "YouTubers list", BROWSER},
      // No title rule: the program rule, then uncategorised.
      {"firefox", "\u0627\u062e\u0628\u0627\u0631 \u0631\u0648\u0632 - News", BROWSER},
      {"code", "main.cpp", PROGRAMMING},
      {"xterm", "", std::string(DEFAULT_CATEGORY)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rules->category(c.program, c.title), c.expected) << c.program << " | " << c.title;
  }
  EXPECT_TRUE(rules->title_sensitive("xterm"));  // unrestricted rules reach every program
}

TEST_F(TitleRules, RulesLimitedToOneProgramMakeOnlyThatProgramTitleSensitive) {
  save_rules(json::parse(R"([{"pattern": "x", "program": " Firefox ", "category": "c"}])"));
  const auto rules = classifier::Classifier::current();
  EXPECT_TRUE(rules->title_sensitive("firefox"));
  EXPECT_TRUE(rules->title_sensitive("FIREFOX"));
  EXPECT_FALSE(rules->title_sensitive("code"));
  EXPECT_EQ(load_rules().at(0).program, "firefox");  // stored normalised
  save_rules(json::array());
  EXPECT_FALSE(classifier::Classifier::current()->title_sensitive("firefox"));
}

TEST_F(TitleRules, InvalidRulesAreRefusedInPersianAndTheFileIsUntouched) {
  const std::string before = R"([{"pattern": "keep", "category": "c"}])";
  write(TITLE_RULES_PATH(), before);
  struct Case {
    std::string rules;
    std::size_t index;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"([{"pattern": "ok", "category": "c"}, {"pattern": "(unclosed", "regex": true, "category": "c"}])", 2,
       "\u0627\u0644\u06af\u0648\u06cc \u0642\u0627\u0646\u0648\u0646 \u06f2 \u0639\u0628\u0627\u0631\u062a "
       "\u0628\u0627\u0642\u0627\u0639\u062f\u0647\u0654 \u0645\u0639\u062a\u0628\u0631\u06cc \u0646\u06cc\u0633\u062a"},
      {R"([{"pattern": "  ", "category": "c"}])", 1,
       "\u0645\u062a\u0646 \u06cc\u0627 \u0627\u0644\u06af\u0648\u06cc \u0642\u0627\u0646\u0648\u0646 \u06f1 "
       "\u062e\u0627\u0644\u06cc \u0627\u0633\u062a."},
      {R"([{"pattern": "a", "category": "c"}, {"pattern": "b", "category": " "}])", 2,
       "\u062f\u0633\u062a\u0647\u0654 \u0642\u0627\u0646\u0648\u0646 \u06f2 \u062e\u0627\u0644\u06cc "
       "\u0627\u0633\u062a."},
      {R"([{"pattern": "a", "category": "c", "program": 7}])", 1,
       "\u0633\u0627\u062e\u062a\u0627\u0631 \u0642\u0627\u0646\u0648\u0646 \u06f1 \u062f\u0631\u0633\u062a "
       "\u0646\u06cc\u0633\u062a."},
      {R"({"pattern": "a"})", 0, "\u0642\u0627\u0646\u0648\u0646\u200c\u0647\u0627\u06cc \u0639\u0646\u0648\u0627\u0646"},
  };
  for (const Case& c : cases) {
    try {
      save_rules(json::parse(c.rules));
      ADD_FAILURE() << "accepted " << c.rules;
    } catch (const InvalidRules& e) {
      EXPECT_EQ(e.index, c.index) << c.rules;
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
    EXPECT_EQ(read_file(TITLE_RULES_PATH()), before);
  }
  EXPECT_EQ(fs::directory_iterator(dir) == fs::directory_iterator(), false);
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// The message says what is wrong where the user can find it. Parentheses and
// repeats with nothing before them are located by the rules themselves
// (engines stop elsewhere, or call it something else), so those positions
// hold on every system; the other faults name the fault.
TEST_F(TitleRules, AnInvalidPatternIsExplainedInPersian) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"(unclosed", "پرانتز نویسهٔ ۱ بسته نشده است."},
      {"a(b(c)", "پرانتز نویسهٔ ۲ بسته نشده است."},
      {"ab)c", "پرانتز بستهٔ نویسهٔ ۳ جفتی ندارد."},
      {"[(]x)", "پرانتز بستهٔ نویسهٔ ۵ جفتی ندارد."},
      {"\\(a)", "پرانتز بستهٔ نویسهٔ ۴ جفتی ندارد."},
      {"گزارش (", "پرانتز نویسهٔ ۷ بسته نشده است."},
      {"[abc", "کروشهٔ باز «[» بسته نشده است."},
      {"*a", "پیش از نشانهٔ تکرار در نویسهٔ ۱ چیزی برای تکرار نیست."},
      {"(a|+b)", "پیش از نشانهٔ تکرار در نویسهٔ ۴ چیزی برای تکرار نیست."},
      {"a{2,1}", "شمار تکرار درون «{}»"},
  };
  for (const auto& [pattern, reason] : cases) {
    try {
      parse_rules(json::array({{{"pattern", pattern}, {"regex", true}, {"category", "c"}}}));
      ADD_FAILURE() << "accepted " << pattern;
    } catch (const InvalidRules& e) {
      const std::string message = e.what();
      const std::string head = "الگوی قانون ۱ عبارت باقاعدهٔ معتبری نیست: ";
      EXPECT_EQ(message.rfind(head + reason, 0), 0u) << pattern << " → " << message;
    }
  }
}

TEST_F(TitleRules, AHandEditedFileIsFollowedAndABrokenOneKeepsTheLastRulesRead) {
  write(TITLE_RULES_PATH(), R"([{"pattern": "a", "category": "one"}])");
  EXPECT_EQ(classifier::Classifier::current()->category("xterm", "a"), "one");
  // Same size, same second: only the content tells the rewrite apart.
  write(TITLE_RULES_PATH(), R"([{"pattern": "a", "category": "two"}])");
  EXPECT_EQ(classifier::Classifier::current()->category("xterm", "a"), "two");
  EXPECT_FALSE(file_broken());
  for (const char* broken : {R"([{"pattern": "(", "regex": true, "category": "x"}])", "[{\"pattern\": ", "{}"}) {
    SCOPED_TRACE(broken);
    write(TITLE_RULES_PATH(), broken);
    EXPECT_EQ(classifier::Classifier::current()->category("xterm", "a"), "two");
    EXPECT_TRUE(file_broken());
  }
  EXPECT_THROW(load_rules(), std::exception);
  // Repaired by hand: the file is followed again.
  write(TITLE_RULES_PATH(), R"([{"pattern": "a", "category": "three"}])");
  EXPECT_EQ(classifier::Classifier::current()->category("xterm", "a"), "three");
  EXPECT_FALSE(file_broken());
}

TEST_F(TitleRules, RunawayPatternCountsAsNoMatchInsteadOfHanging) {
#ifdef _WIN32
  GTEST_SKIP() << "the standard library's engine has no step limit";
#endif
  save_rules(json::parse(R"([{"pattern": "^(a+)+$", "regex": true, "category": "x"}])"));
  const auto rules = classifier::Classifier::current();
  EXPECT_EQ(rules->category("firefox", std::string(40, 'a') + "!"), BROWSER);
  EXPECT_EQ(rules->category("firefox", "aaa"), "x");
}

TEST_F(TitleRules, OnlyTheFirstThousandCharactersOfATitleAreKeptAndMatched) {
  const std::string persian_letter = "\u0641";  // two bytes in UTF-8
  struct Case {
    std::string title;
    std::string kept;
  } cases[] = {
      {"short", "short"},
      {std::string(MAX_TITLE_CHARS, 'a'), std::string(MAX_TITLE_CHARS, 'a')},
      {std::string(MAX_TITLE_CHARS, 'a') + "tail", std::string(MAX_TITLE_CHARS, 'a')},
      {"x" + [&] { std::string s; for (int i = 0; i < 1200; ++i) s += persian_letter; return s; }(),
       "x" + [&] { std::string s; for (std::size_t i = 0; i + 1 < MAX_TITLE_CHARS; ++i) s += persian_letter; return s; }()},
  };
  for (const Case& c : cases) EXPECT_EQ(bounded_title(c.title), c.kept) << c.title.size();
  const RuleSet rules(parse_rules(json::parse(R"([{"pattern": "tail", "category": "x"}])")));
  EXPECT_EQ(rules.match("xterm", std::string(MAX_TITLE_CHARS, 'a') + "tail"), nullptr);
  EXPECT_NE(rules.match("xterm", std::string(MAX_TITLE_CHARS - 4, 'a') + "tail"), nullptr);
}

// The rules of one sample share one allowance: once it is spent no search
// begins, a search under way ends when the program is asked to stop, and the
// rules out of time are named. Plain-text rules are never out of time.
TEST_F(TitleRules, RegexRulesShareOneBudgetPerSampleAndStopOnRequest) {
#ifdef _WIN32
  GTEST_SKIP() << "the standard library's engine cannot be interrupted";
#endif
  json list = json::array();
  for (int i = 0; i < 3; ++i) list.push_back({{"pattern", "^(a+)+$"}, {"regex", true}, {"category", "slow"}});
  list.push_back({{"pattern", "aaa"}, {"category", "plain"}});
  const RuleSet rules(parse_rules(list));
  const std::string title = std::string(900, 'a') + "!";

  MatchBudget spent{{std::chrono::steady_clock::now(), {}}, {}};
  ASSERT_NE(rules.match("xterm", title, &spent), nullptr);
  EXPECT_EQ(*rules.match("xterm", title, &spent), "plain");
  EXPECT_EQ(spent.out_of_time, (std::vector<std::size_t>{0, 1, 2, 0, 1, 2}));

  int asked = 0;
  MatchBudget stopping{{std::chrono::steady_clock::time_point::max(), [&] { return ++asked > 1; }}, {}};
  EXPECT_EQ(*rules.match("xterm", title, &stopping), "plain");
  EXPECT_EQ(stopping.out_of_time, (std::vector<std::size_t>{0, 1, 2}));
  // Once asked to stop, the later searches do not begin.
  EXPECT_EQ(asked, 4);
}

}  // namespace
}  // namespace orvanta::title_rules
