// Unicode text helpers on the Windows national-language functions.
#include "text.h"

#include <stdexcept>

#include "platform/windows/win32_text.h"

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

namespace {

// The code point of the UTF-8 sequence at `at` and its length, or nullopt
// for a broken sequence (which is never white space and is kept as it is).
std::optional<std::pair<char32_t, size_t>> decode_at(std::string_view s, size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || at + len > s.size()) return std::nullopt;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[at + k]);
    if ((c >> 6) != 0x2) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  return std::make_pair(cp, len);
}

}  // namespace

std::string trim_unicode_whitespace(std::string_view utf8) {
  size_t b = 0, e = utf8.size();
  while (b < e) {
    auto d = decode_at(utf8, b);
    if (!d || !is_white_space(d->first)) break;
    b += d->second;
  }
  while (e > b) {
    size_t start = e - 1;
    while (start > b && e - start < 4 && (static_cast<unsigned char>(utf8[start]) >> 6) == 0x2) --start;
    auto d = decode_at(utf8, start);
    if (!d || start + d->second != e || !is_white_space(d->first)) break;
    e = start;
  }
  return std::string(utf8.substr(b, e - b));
}

namespace {

WORD char_type(DWORD info_type, wchar_t ch) {
  WORD type = 0;
  if (!GetStringTypeW(info_type, &ch, 1, &type)) return 0;
  return type;
}

bool is_cased(wchar_t ch) { return (char_type(CT_CTYPE1, ch) & (C1_UPPER | C1_LOWER)) != 0; }

// Characters that a sigma looks through to find its word's letters: marks,
// format characters and the in-word punctuation of Unicode's Case_Ignorable.
bool is_case_ignorable(wchar_t ch) {
  switch (ch) {
    case L'\'': case L'.': case L':': case L'^': case L'`': case 0x00A8: case 0x00AD: case 0x00AF:
    case 0x00B4: case 0x00B7: case 0x00B8: case 0x2018: case 0x2019: case 0x2024: case 0x2027:
    case 0xFE13: case 0xFE52: case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A: case 0xFEFF:
      return true;
    default:
      break;
  }
  if ((ch >= 0x200B && ch <= 0x200F) || (ch >= 0x202A && ch <= 0x202E) || (ch >= 0x2060 && ch <= 0x2064) ||
      (ch >= 0x02B0 && ch <= 0x02FF))
    return true;
  return (char_type(CT_CTYPE3, ch) & (C3_NONSPACING | C3_DIACRITIC)) != 0;
}

// Unicode's Final_Sigma: a cased letter before the sigma and none after it,
// looking through case-ignorable characters on both sides.
bool is_final_sigma(const std::wstring& w, size_t at) {
  size_t i = at;
  bool letter_before = false;
  while (i > 0) {
    wchar_t c = w[--i];
    if (is_case_ignorable(c)) continue;
    letter_before = is_cased(c);
    break;
  }
  if (!letter_before) return false;
  for (size_t j = at + 1; j < w.size(); ++j) {
    if (is_case_ignorable(w[j])) continue;
    return !is_cased(w[j]);
  }
  return true;
}

}  // namespace

std::string to_lower(std::string_view utf8) {
  std::wstring w;
  // The full mapping of the dotted capital I keeps its dot: i and U+0307.
  for (wchar_t c : widen(utf8)) {
    if (c == 0x0130) {
      w += L"I\u0307";
    } else {
      w += c;
    }
  }
  if (w.empty()) return {};
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.data(), static_cast<int>(w.size()), nullptr, 0,
                        nullptr, nullptr, 0);
  if (n <= 0) throw std::runtime_error("LCMapStringEx: " + platform::win32::error_text(GetLastError()));
  std::wstring out(static_cast<size_t>(n), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.data(), static_cast<int>(w.size()), out.data(), n,
                nullptr, nullptr, 0);
  // Lower-casing keeps the length, so positions in `w` and `out` agree.
  if (out.size() == w.size()) {
    for (size_t i = 0; i < w.size(); ++i)
      if (w[i] == 0x03A3 && is_final_sigma(w, i)) out[i] = 0x03C2;
  }
  return narrow(out);
}

std::optional<int> digit_value(char32_t cp) {
  if (cp > 0xFFFF) return std::nullopt;
  wchar_t in = static_cast<wchar_t>(cp);
  WORD type = 0;
  if (!GetStringTypeW(CT_CTYPE1, &in, 1, &type)) return std::nullopt;
  wchar_t out[4] = {};
  int n = FoldStringW(MAP_FOLDDIGITS, &in, 1, out, 4);
  // Superscript and subscript digits fold to plain digits, but they are not
  // decimal digits.
  if (cp == 0x00B2 || cp == 0x00B3 || cp == 0x00B9 || (cp >= 0x2070 && cp <= 0x209F)) return std::nullopt;
  if ((type & C1_DIGIT) && n == 1 && out[0] >= L'0' && out[0] <= L'9') return out[0] - L'0';
  return std::nullopt;
}

}  // namespace orvanta::text
