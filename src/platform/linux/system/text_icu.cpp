// The Unicode text helpers on ICU.
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <stdexcept>

#include "text.h"

namespace orvanta::text {

namespace {

constexpr UChar32 REPLACEMENT = 0xFFFD;

void check(UErrorCode status, const char* what) {
  if (U_FAILURE(status)) throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

std::int32_t checked_length(std::size_t n) {
  if (n > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("text too long");
  return static_cast<std::int32_t>(n);
}

}  // namespace

bool is_white_space(char32_t code_point) { return u_isUWhiteSpace(static_cast<UChar32>(code_point)); }

std::optional<int> digit_value(char32_t code_point) {
  const auto c = static_cast<UChar32>(code_point);
  if (u_charType(c) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
  const int32_t v = u_charDigitValue(c);
  if (v < 0 || v > 9) return std::nullopt;
  return v;
}

std::string trim_unicode_whitespace(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const int32_t length = checked_length(utf8.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return std::string(utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::u16string utf8_to_utf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int32_t length = checked_length(utf8.size());
  // UTF-16 never needs more code units than UTF-8 has bytes.
  std::u16string out(utf8.size(), u'\0');
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), length, &written, utf8.data(), length,
                       REPLACEMENT, nullptr, &status);
  check(status, "UTF-8 to UTF-16");
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
  if (utf16.empty()) return {};
  const int32_t length = checked_length(utf16.size());
  std::string out(utf16.size() * 3, '\0');
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), checked_length(out.size()), &written,
                     reinterpret_cast<const UChar*>(utf16.data()), length, REPLACEMENT, nullptr, &status);
  check(status, "UTF-16 to UTF-8");
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::u32string utf8_to_utf32(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const int32_t length = checked_length(utf8.size());
  std::u32string out;
  out.reserve(utf8.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    out.push_back(static_cast<char32_t>(c < 0 ? REPLACEMENT : c));
  }
  return out;
}

std::string to_lower(std::string_view utf8) {
  const std::u16string source = utf8_to_utf16(utf8);
  if (source.empty()) return {};
  std::u16string lowered(source.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t needed = u_strToLower(reinterpret_cast<UChar*>(lowered.data()), checked_length(lowered.size()),
                                        reinterpret_cast<const UChar*>(source.data()),
                                        checked_length(source.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // Some mappings grow the text (İ becomes i and a combining dot).
      lowered.assign(static_cast<std::size_t>(needed), u'\0');
      continue;
    }
    check(status, "lower-case mapping");
    lowered.resize(static_cast<std::size_t>(needed));
    return utf16_to_utf8(lowered);
  }
  throw std::runtime_error("lower-case mapping: the result did not fit");
}

}  // namespace orvanta::text
