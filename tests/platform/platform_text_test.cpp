// The text helpers' contract (ICU on Linux, Win32 on Windows): lower case,
// decimal digits of any script and Unicode white space give the same
// answers on both platforms.
#include <gtest/gtest.h>

#include <optional>

#include "text.h"

namespace orvanta::testing {
namespace {

// --- One table of cases per helper ------------------------------------------

struct LowerCase {
  const char* input;
  const char* lowered;
};

class TextLower : public ::testing::TestWithParam<LowerCase> {};

TEST_P(TextLower, MatchesTheFullUnicodeMapping) { EXPECT_EQ(text::to_lower(GetParam().input), GetParam().lowered); }

INSTANTIATE_TEST_SUITE_P(
    Cases, TextLower,
    ::testing::Values(LowerCase{"Code.EXE", "code.exe"},
                      LowerCase{"\u0130stanbul.exe", "i\u0307stanbul.exe"},  // Turkish dotted capital I
                      LowerCase{"I\u0131", "i\u0131"},                        // dotless small i stays
                      LowerCase{"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // final sigma
                      // A sigma followed by ".EXE" is not final: the point is case-ignorable.
                      LowerCase{"\u03a3\u039f\u03a6\u039f\u03a3.EXE", "\u03c3\u03bf\u03c6\u03bf\u03c3.exe"},
                      LowerCase{"\u0391\u03a3.", "\u03b1\u03c2."},
                      LowerCase{"\u039f\u0394\u039f\u03a3 \u0391\u0392", "\u03bf\u03b4\u03bf\u03c2 \u03b1\u03b2"},
                      LowerCase{"\u03a3", "\u03c3"},  // a lone sigma is not final
                      LowerCase{"\u0422\u0415\u041b\u0415\u0413\u0420\u0410\u041c.EXE",
                                "\u0442\u0435\u043b\u0435\u0433\u0440\u0430\u043c.exe"},
                      LowerCase{"\u0401\u0416", "\u0451\u0436"},
                      LowerCase{"\u0641\u0627\u06cc\u0631\u0641\u0627\u06a9\u0633.exe",
                                "\u0641\u0627\u06cc\u0631\u0641\u0627\u06a9\u0633.exe"},
                      LowerCase{"\U00010400", "\U00010428"},  // Deseret, outside the BMP
                      LowerCase{"", ""}));

struct Digit {
  char32_t code_point;
  int value;  // -1: not a decimal digit
};

class TextDigits : public ::testing::TestWithParam<Digit> {};

TEST_P(TextDigits, DecimalDigitsOfAnyScriptOnly) {
  const auto v = text::digit_value(GetParam().code_point);
  if (GetParam().value < 0) {
    EXPECT_EQ(v, std::nullopt);
  } else {
    EXPECT_EQ(v, GetParam().value);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TextDigits,
                         ::testing::Values(Digit{U'0', 0}, Digit{U'7', 7},
                                           Digit{U'\u06f0', 0}, Digit{U'\u06f9', 9},  // Persian
                                           Digit{U'\u0660', 0}, Digit{U'\u0663', 3},  // Arabic-Indic
                                           Digit{U'\uff15', 5},                       // full-width
                                           Digit{U'\u00b2', -1},     // superscript two
                                           Digit{U'\u2167', -1},     // Roman numeral eight
                                           Digit{U'\u0f33', -1},     // Tibetan half zero
                                           Digit{U'a', -1}, Digit{U'\u0627', -1}));

struct Space {
  char32_t code_point;
  bool white;
};

class TextSpaces : public ::testing::TestWithParam<Space> {};

TEST_P(TextSpaces, UnicodeWhiteSpace) { EXPECT_EQ(text::is_white_space(GetParam().code_point), GetParam().white); }

INSTANTIATE_TEST_SUITE_P(Cases, TextSpaces,
                         ::testing::Values(Space{U' ', true}, Space{U'\t', true}, Space{U'\n', true},
                                           Space{U'\r', true}, Space{U'\v', true}, Space{U'\f', true},
                                           Space{U'\u0085', true}, Space{U'\u00a0', true},  // no-break space
                                           Space{U'\u1680', true}, Space{U'\u2002', true},
                                           Space{U'\u2009', true}, Space{U'\u202f', true},
                                           Space{U'\u205f', true}, Space{U'\u2028', true},
                                           Space{U'\u2029', true}, Space{U'\u3000', true},  // ideographic
                                           Space{U'\u200b', false}, Space{U'\u200c', false},
                                           Space{U'\ufeff', false}, Space{U'\u180e', false},
                                           Space{U'a', false}, Space{U'\u06f0', false},
                                           Space{U'\x1c', false}, Space{U'\x1f', false}));

}  // namespace
}  // namespace orvanta::testing
