// Unicode text helpers. The only place the core touches a Unicode library:
// the Linux build implements these with ICU, the Windows build with the
// system's national-language functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta::text {

// Removes Unicode white space (as ICU's u_isUWhiteSpace / White_Space) at both ends.
std::string trim_unicode_whitespace(std::string_view utf8);
// Full Unicode lower-case mapping (root locale).
std::string to_lower(std::string_view utf8);
// Decimal digit value (0-9) of a code point of any script, or nullopt.
std::optional<int> digit_value(char32_t code_point);
// Whether the code point is Unicode white space.
bool is_white_space(char32_t code_point);
std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);
// Decodes UTF-8 into code points; invalid sequences become U+FFFD.
std::u32string utf8_to_utf32(std::string_view utf8);

}  // namespace orvanta::text
