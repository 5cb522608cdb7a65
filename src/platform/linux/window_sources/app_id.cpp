#include "platform/linux/window_sources/app_id.h"

#include <array>
#include <optional>
#include <vector>

#include "platform.h"
#include "text.h"

namespace orvanta::platform {

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view space = " \t\r\n";
  const auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

bool all_letters(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The part of a reverse-DNS id that names the program; nullopt for another id.
std::optional<std::string_view> reverse_dns_program(std::string_view id) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const auto dot = id.find('.', from);
    parts.push_back(id.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  if (parts.size() < 3 || !all_letters(parts.front())) return std::nullopt;
  for (const auto& p : parts) {
    if (p.empty()) return std::nullopt;
  }
  constexpr std::array<std::string_view, 5> generic = {"desktop", "app", "application", "client", "gui"};
  const std::string last = ascii_lower(parts.back());
  for (const auto g : generic) {
    if (last == g) return parts[parts.size() - 2];
  }
  return parts.back();
}

}  // namespace

std::string program_from_app_id(std::string_view app_id) {
  const std::string_view id = trim(app_id);
  std::string_view program = id;
  if (const auto part = reverse_dns_program(id)) {
    program = *part;
  } else if (constexpr std::string_view suffix = ".desktop";
             id.size() > suffix.size() && ascii_lower(id.substr(id.size() - suffix.size())) == suffix) {
    program.remove_suffix(suffix.size());
  }
  const std::string name = ascii_lower(program);
  if (name.empty()) return std::string(UNKNOWN_PROCESS);
  return text::utf16_to_utf8(text::utf8_to_utf16(name));
}

}  // namespace orvanta::platform
