#include "change_files.h"

#include <cstdio>

#include "common.h"
#include "foreign_segments.h"
#include "platform.h"

namespace orvanta::sync {

namespace {

constexpr std::string_view MAC_PREFIX = "hmac-sha256 ";

// "NNNNNNNNNNNN" digits of a change file's number.
constexpr std::size_t SEQ_DIGITS = 12;

std::string signed_file(const json& body, std::string_view key) {
  std::string line = body.dump(-1, ' ', false, json::error_handler_t::replace);
  line += '\n';
  std::string out = line;
  out += MAC_PREFIX;
  out += platform::hmac_sha256_hex(key, line);
  out += '\n';
  return out;
}

// Compares two texts in a time that does not depend on where they differ.
bool same_secretly(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The body of a whole, authentic file of format FORMAT or older.
json checked_body(std::string_view bytes, std::string_view key, std::string_view kind) {
  if (bytes.size() > MAX_FILE_BYTES) throw Refused("پرونده بیش از اندازه بزرگ است.");
  const std::size_t end_of_body = bytes.find('\n');
  if (end_of_body == std::string_view::npos || bytes.back() != '\n')
    throw Refused("پرونده نیمه\u200cکاره است.");
  const std::string_view line = bytes.substr(0, end_of_body + 1);
  const std::string_view mac_line = bytes.substr(end_of_body + 1, bytes.size() - end_of_body - 2);
  if (!mac_line.starts_with(MAC_PREFIX)) throw Refused("پرونده نیمه\u200cکاره است.");
  if (key.empty()) throw Refused("کد جفت\u200cسازی این رایانه هنوز وارد نشده است.");
  if (!same_secretly(mac_line.substr(MAC_PREFIX.size()), platform::hmac_sha256_hex(key, line)))
    throw Refused("امضای پرونده درست نیست: یا با کد جفت\u200cسازی دیگری نوشته شده یا دست خورده است.");
  json body = json::parse(line, nullptr, false);
  if (!body.is_object()) throw Refused("پرونده خوانا نیست.");
  const auto format = body.find("format");
  if (format == body.end() || !format->is_number_integer() || format->get<std::int64_t>() < 1)
    throw Refused("پرونده خوانا نیست.");
  if (format->get<std::int64_t>() > FORMAT)
    throw Refused("پرونده با نسخهٔ تازه\u200cتری از اوروانتا نوشته شده است؛ برای خواندن آن اوروانتا را به\u200cروز کنید.");
  if (body.value("kind", std::string()) != kind) throw Refused("پرونده خوانا نیست.");
  return body;
}

std::string text_member(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) throw Refused("پرونده خوانا نیست.");
  return it->get<std::string>();
}

std::int64_t whole_member(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_number_integer()) throw Refused("پرونده خوانا نیست.");
  return it->get<std::int64_t>();
}

// "YYYY-MM-DDTHH:MM:SS" with up to six digits of fraction, of a real date
// within the years every record is held to.
bool is_stamp(std::string_view s) {
  if (s.size() < 19 || s.size() > 26 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
    return false;
  const auto digits = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  const int y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2),
            sec = digits(17, 2);
  if (y < foreign::FIRST_YEAR || y > foreign::LAST_YEAR || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 ||
      sec > 59)
    return false;
  if (mo < 1 || d < 1 ||
      !std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                   std::chrono::day(static_cast<unsigned>(d)))
           .ok())
    return false;
  if (s.size() == 19) return true;
  if (s[19] != '.' || s.size() == 20) return false;
  return digits(20, s.size() - 20) >= 0;
}

Change change_of(const json& item) {
  if (!item.is_object()) throw Refused("پرونده خوانا نیست.");
  Change change;
  change.segment = whole_member(item, "segment");
  const auto op = text_member(item, "op");
  if (op == "delete") return change;
  if (op != "put") throw Refused("پرونده خوانا نیست.");
  Put put;
  put.process_name = foreign::cleaned_process(text_member(item, "process"));
  const auto title = item.find("title");
  if (title != item.end() && title->is_string()) put.window_title = foreign::cleaned_title(title->get<std::string>());
  else if (title != item.end() && !title->is_null()) throw Refused("پرونده خوانا نیست.");
  put.category = foreign::cleaned_category(text_member(item, "category"));
  put.started_at = text_member(item, "start");
  put.duration_seconds = whole_member(item, "seconds");
  if (put.process_name.empty() || put.category.empty() || !is_stamp(put.started_at) || put.duration_seconds < 0 ||
      put.duration_seconds > foreign::MAX_SEGMENT_SECONDS)
    throw Refused("پرونده بخشی با مقدار نادرست دارد.");
  change.put = std::move(put);
  return change;
}

void check_claim(const json& body, std::string_view device) {
  if (text_member(body, "device") != device)
    throw Refused("پرونده از رایانهٔ دیگری است و در پوشهٔ نادرستی گذاشته شده است.");
}

}  // namespace

bool is_device_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string change_file_name(std::int64_t seq) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%012lld", static_cast<long long>(seq));
  return std::string(digits) + std::string(CHANGES_SUFFIX);
}

std::optional<std::int64_t> seq_of(std::string_view name) {
  if (name.size() != SEQ_DIGITS + CHANGES_SUFFIX.size() || !name.ends_with(CHANGES_SUFFIX)) return std::nullopt;
  std::int64_t seq = 0;
  for (std::size_t i = 0; i < SEQ_DIGITS; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    seq = seq * 10 + (name[i] - '0');
  }
  if (seq < 1) return std::nullopt;
  return seq;
}

bool is_conflict_copy(std::string_view name) { return name.find(".sync-conflict-") != std::string_view::npos; }

std::string encode(const ChangeFile& file, std::string_view key) {
  json changes = json::array();
  for (const auto& c : file.changes) {
    if (!c.put) {
      changes.push_back(json{{"op", "delete"}, {"segment", c.segment}});
      continue;
    }
    changes.push_back(json{{"op", "put"},
                           {"segment", c.segment},
                           {"process", c.put->process_name},
                           {"title", c.put->window_title ? json(*c.put->window_title) : json(nullptr)},
                           {"category", c.put->category},
                           {"start", c.put->started_at},
                           {"seconds", c.put->duration_seconds}});
  }
  return signed_file(json{{"format", FORMAT},
                          {"kind", "changes"},
                          {"device", file.device},
                          {"seq", file.seq},
                          {"made_at", file.made_at},
                          {"changes", std::move(changes)}},
                     key);
}

std::string encode(const Manifest& m, std::string_view key) {
  return signed_file(json{{"format", FORMAT},
                          {"kind", "manifest"},
                          {"device", m.device},
                          {"name", m.name},
                          {"last_seq", m.last_seq},
                          {"made_at", m.made_at}},
                     key);
}

ChangeFile decode_changes(std::string_view bytes, std::string_view key, std::string_view device, std::int64_t seq) {
  const json body = checked_body(bytes, key, "changes");
  check_claim(body, device);
  ChangeFile file;
  file.device = std::string(device);
  file.seq = whole_member(body, "seq");
  if (file.seq != seq) throw Refused("شمارهٔ درون پرونده با نام آن یکی نیست.");
  file.made_at = text_member(body, "made_at");
  const auto changes = body.find("changes");
  if (changes == body.end() || !changes->is_array() || changes->size() > MAX_CHANGES_PER_FILE)
    throw Refused("پرونده خوانا نیست.");
  file.changes.reserve(changes->size());
  for (const auto& item : *changes) file.changes.push_back(change_of(item));
  return file;
}

Manifest decode_manifest(std::string_view bytes, std::string_view key, std::string_view device) {
  const json body = checked_body(bytes, key, "manifest");
  check_claim(body, device);
  Manifest m;
  m.device = std::string(device);
  m.name = foreign::cleaned(text_member(body, "name"), MAX_DEVICE_NAME_CHARS, 4 * MAX_DEVICE_NAME_CHARS);
  m.last_seq = whole_member(body, "last_seq");
  m.made_at = text_member(body, "made_at");
  return m;
}

std::string mac_of(std::string_view bytes) {
  const std::size_t end_of_body = bytes.find('\n');
  if (end_of_body == std::string_view::npos) return {};
  std::string_view rest = bytes.substr(end_of_body + 1);
  if (!rest.starts_with(MAC_PREFIX)) return {};
  rest.remove_prefix(MAC_PREFIX.size());
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  return std::string(rest);
}

}  // namespace orvanta::sync
