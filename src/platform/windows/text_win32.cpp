// Unicode text helpers on the Windows national-language functions.
#include "text.h"

#include "platform/windows/compat.h"

namespace orvanta::text {

using platform::win32::narrow;
using platform::win32::widen;

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::wstring w = widen(utf8);
  return std::u16string(w.begin(), w.end());
}

std::string utf16_to_utf8(std::u16string_view utf16) {
  return narrow(std::wstring_view(reinterpret_cast<const wchar_t*>(utf16.data()), utf16.size()));
}

std::u32string utf8_to_utf32(std::string_view utf8) {
  std::wstring w = widen(utf8);
  std::u32string out;
  for (size_t i = 0; i < w.size(); ++i) {
    char32_t c = w[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(w[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    out.push_back(c);
  }
  return out;
}

bool is_white_space(char32_t cp) {
  if (cp > 0xFFFF) return false;
  wchar_t ch = static_cast<wchar_t>(cp);
  WORD type = 0;
  if (!GetStringTypeW(CT_CTYPE1, &ch, 1, &type)) return false;
  // C1_SPACE covers the separators; C1_BLANK the tabs. Zero-width characters
  // are not white space.
  return (type & (C1_SPACE | C1_BLANK)) != 0 && cp != 0x200B && cp != 0xFEFF;
}

std::string trim_unicode_whitespace(std::string_view utf8) {
  std::wstring w = widen(utf8);
  auto space_at = [&](size_t i) { return is_white_space(static_cast<char32_t>(w[i])); };
  size_t b = 0, e = w.size();
  while (b < e && space_at(b)) ++b;
  while (e > b && space_at(e - 1)) --e;
  return narrow(std::wstring_view(w).substr(b, e - b));
}

std::string to_lower(std::string_view utf8) {
  std::wstring w = widen(utf8);
  if (w.empty()) return {};
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.data(), static_cast<int>(w.size()),
                        nullptr, 0, nullptr, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.data(), static_cast<int>(w.size()),
                out.data(), n, nullptr, nullptr, 0);
  return narrow(out);
}

std::optional<int> digit_value(char32_t cp) {
  if (cp > 0xFFFF) return std::nullopt;
  wchar_t in = static_cast<wchar_t>(cp);
  WORD type = 0;
  if (!GetStringTypeW(CT_CTYPE1, &in, 1, &type)) return std::nullopt;
  wchar_t out[4] = {};
  int n = FoldStringW(MAP_FOLDDIGITS, &in, 1, out, 4);
  if ((type & C1_DIGIT) && n == 1 && out[0] >= L'0' && out[0] <= L'9') return out[0] - L'0';
  return std::nullopt;
}

}  // namespace orvanta::text
