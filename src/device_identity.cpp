#include "device_identity.h"

#include <stdexcept>
#include <system_error>

#include "change_files.h"
#include "foreign_segments.h"
#include "paths.h"
#include "platform.h"
#include "text.h"

namespace orvanta::sync {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";  // Crockford's base 32
constexpr std::size_t CODE_SYMBOLS = KEY_BYTES * 8 / 5;

std::string hex_of(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += HEX[b >> 4];
    out += HEX[b & 15];
  }
  return out;
}

std::optional<int> symbol_value(char32_t c) {
  if (const auto digit = text::digit_value(c)) return *digit;
  if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  if (c == U'O') return 0;
  if (c == U'I' || c == U'L') return 1;
  const auto at = ALPHABET.find(static_cast<char>(c < 0x80 ? c : 0));
  if (c >= 0x80 || at == std::string_view::npos) return std::nullopt;
  return static_cast<int>(at);
}

std::optional<Identity> read_identity(const fs::path& path) {
  const json stored = json::parse(read_file(path), nullptr, false);
  if (!stored.is_object()) return std::nullopt;
  Identity identity;
  identity.id = stored.value("id", std::string());
  if (!is_device_id(identity.id)) return std::nullopt;
  identity.name = foreign::cleaned(stored.value("name", std::string()), MAX_DEVICE_NAME_CHARS,
                                   4 * MAX_DEVICE_NAME_CHARS);
  if (const auto key = key_of_code(stored.value("key", std::string()))) identity.key = *key;
  return identity;
}

}  // namespace

fs::path IDENTITY_PATH() { return paths::get_base_dir() / "device.json"; }

std::string new_device_id() { return hex_of(platform::random_bytes(16)); }
std::string new_key() { return platform::random_bytes(KEY_BYTES); }

Identity load_or_make_identity(const std::string& default_name) {
  const fs::path path = IDENTITY_PATH();
  std::error_code ec;
  if (fs::exists(path, ec)) {
    std::optional<Identity> identity;
    try {
      identity = read_identity(path);
    } catch (const std::exception&) {
    }
    if (identity) {
      if (identity->name.empty()) identity->name = default_name;
      return *identity;
    }
    fs::path broken = path;
    broken += ".broken";
    fs::rename(path, broken, ec);
  }
  Identity identity{new_device_id(), default_name, {}};
  save_identity(identity);
  return identity;
}

void save_identity(const Identity& identity) {
  const json stored{{"format", 1},
                    {"id", identity.id},
                    {"name", identity.name},
                    {"key", identity.key.empty() ? std::string() : pairing_code(identity.key)}};
  write_file_atomic(IDENTITY_PATH(), stored.dump(2) + "\n");
}

std::string pairing_code(std::string_view key) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  std::size_t symbols = 0;
  for (unsigned char b : key) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      if (symbols && symbols % 4 == 0) out += '-';
      out += ALPHABET[(buffer >> (bits - 5)) & 31];
      bits -= 5;
      ++symbols;
    }
  }
  return out;
}

std::optional<std::string> key_of_code(std::string_view typed) {
  std::string key;
  unsigned buffer = 0;
  int bits = 0;
  std::size_t symbols = 0;
  for (char32_t c : text::utf8_to_utf32(typed)) {
    if (c == U'-' || c == U'\u200c' || c == U'\u200f' || c == U'\u200e' || text::is_white_space(c)) continue;
    const auto value = symbol_value(c);
    if (!value || ++symbols > CODE_SYMBOLS) return std::nullopt;
    buffer = (buffer << 5) | static_cast<unsigned>(*value);
    bits += 5;
    if (bits >= 8) {
      key += static_cast<char>((buffer >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  }
  if (symbols != CODE_SYMBOLS) return std::nullopt;
  return key;
}

std::string checked_device_name(const json& value) {
  if (!value.is_string()) throw std::invalid_argument("نام رایانه باید نوشته باشد.");
  std::string name = trim(value.get<std::string>());
  if (name.empty()) throw std::invalid_argument("نام رایانه خالی است.");
  if (text::utf8_to_utf32(name).size() > MAX_DEVICE_NAME_CHARS)
    throw std::invalid_argument("نام رایانه بیش از ۶۰ نویسه است.");
  return foreign::cleaned(name, MAX_DEVICE_NAME_CHARS, 4 * MAX_DEVICE_NAME_CHARS);
}

}  // namespace orvanta::sync
