#include "page_files.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace orvanta::app {

namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char c = static_cast<char>(high * 16 + low);
    if (c == '/' || c == '\0') return std::nullopt;
    out.push_back(c);
    i += 2;
  }
  return out;
}

std::optional<fs::path> resolve_page_file(const fs::path& root, std::string_view address) {
  address = address.substr(0, address.find_first_of("?#"));
  const std::optional<std::string> decoded = percent_decode(address);
  if (!decoded || decoded->empty()) return std::nullopt;
  const auto u8 = std::u8string(decoded->begin(), decoded->end());
  const fs::path relative(u8);
  if (relative.is_absolute() || relative.has_root_path()) return std::nullopt;
  for (const auto& part : relative)
    if (part == ".." || part == ".") return std::nullopt;
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path file = fs::canonical(base / relative, ec);
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  // A link inside the folder must not lead out of it.
  const auto [end, ignored] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
  if (end != base.end()) return std::nullopt;
  return file;
}

std::string mime_type(const fs::path& file) {
  static const std::pair<const char*, const char*> TYPES[] = {
      {".html", "text/html"},      {".js", "text/javascript"},     {".mjs", "text/javascript"},
      {".css", "text/css"},        {".json", "application/json"},  {".svg", "image/svg+xml"},
      {".png", "image/png"},       {".woff2", "font/woff2"},       {".woff", "font/woff"},
      {".ttf", "font/ttf"},        {".ico", "image/x-icon"},
  };
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  for (const auto& [suffix, type] : TYPES)
    if (ext == suffix) return type;
  return "application/octet-stream";
}

}  // namespace orvanta::app
