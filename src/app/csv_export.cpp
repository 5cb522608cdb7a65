#include "app/csv_export.h"

#include <functional>
#include <string_view>

#include "common.h"
#include "db.h"
#include "paths.h"
#include "platform.h"
#include "text.h"

namespace orvanta::app {

namespace fs = std::filesystem;

namespace {

bool needs_quotes(std::string_view field) {
  return field.find_first_of(",\"\r\n") != std::string_view::npos;
}

// What a spreadsheet may pass over before it reads a formula: spaces of every
// width, invisible joiners and direction marks, the byte order mark, line
// breaks, and the separators some programs split a cell at.
bool passed_over(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '|' || c == ';' || c == 0xA0 ||
         (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) ||
         c == 0x3000 || c == 0xFEFF;
}

// A character a formula starts with, also in its fullwidth form.
bool starts_formula(char32_t c) {
  return c == '=' || c == '+' || c == '-' || c == '@' || c == 0xFF1D || c == 0xFF0B || c == 0xFF0D || c == 0xFF20;
}
void append_field(std::string& out, std::string_view field) {
  const bool neutralise = looks_like_formula(field);
  if (!needs_quotes(field)) {
    if (neutralise) out.push_back('\'');
    out.append(field);
    return;
  }
  out.push_back('"');
  if (neutralise) out.push_back('\'');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void append_row(std::string& out, const db::ActivityRow& r) {
  append_field(out, r.process_name);
  out.push_back(',');
  if (r.window_title) append_field(out, *r.window_title);
  out.push_back(',');
  append_field(out, r.category);
  out.push_back(',');
  append_field(out, r.started_at);
  out.push_back(',');
  out.append(std::to_string(r.duration_seconds));
  out.append("\r\n");
}

}  // namespace


// Spreadsheet programs evaluate a cell that starts with a formula character
// (after anything they pass over, above), or with a tab or carriage return;
// window titles come from any web page or file name, so such a cell gets a
// leading apostrophe, which makes it plain text. Every other cell is written
// byte for byte.
bool looks_like_formula(std::string_view field) {
  if (field.empty()) return false;
  if (field.front() == '\t' || field.front() == '\r') return true;
  // Every character these rules name is one UTF-16 unit.
  for (const char16_t c : text::utf8_to_utf16(field)) {
    if (starts_formula(c)) return true;
    if (!passed_over(c)) return false;
  }
  return false;
}


namespace {
using RowSource = std::function<void(const std::function<void(const db::ActivityRow&)>&)>;

fs::path export_folders_path() { return paths::get_base_dir() / "export-folders.json"; }

// The folders exports were written to (the most recent first), kept in the
// data folder so that a start after a kill knows where to look.
std::vector<fs::path> export_folders() {
  std::vector<fs::path> out;
  try {
    const json list = json::parse(read_file(export_folders_path()));
    for (const auto& item : list) {
      if (item.is_string()) out.push_back(fs::path(std::u8string(item.get_ref<const std::string&>().begin(),
                                                                 item.get_ref<const std::string&>().end())));
    }
  } catch (...) {
    // No list yet, or a broken one: nothing known to clean.
  }
  return out;
}

constexpr std::size_t EXPORT_FOLDERS_KEPT = 10;

// Puts `folder` first in the list and gives the list.
std::vector<fs::path> note_export_folder(const fs::path& folder) {
  std::vector<fs::path> folders = export_folders();
  folders.erase(std::remove(folders.begin(), folders.end(), folder), folders.end());
  folders.insert(folders.begin(), folder);
  if (folders.size() > EXPORT_FOLDERS_KEPT) folders.resize(EXPORT_FOLDERS_KEPT);
  json list = json::array();
  for (const fs::path& f : folders) list.push_back(path_text(f));
  write_file_atomic(export_folders_path(), list.dump());
  return folders;
}

void write_csv_rows(const fs::path& target, const RowSource& source) {
  // What a killed export left behind goes first, in this folder and in the
  // folders of earlier exports, whatever file it was for.
  for (const fs::path& folder : note_export_folder(fs::absolute(target).parent_path())) {
    remove_abandoned_temporaries(folder, ".csv");
  }
  // The one atomic writer: synced to the disk, the earlier file's permissions
  // kept (an export the user made private stays private), and nothing left
  // behind when it fails. A failure while reading leaves the target untouched.
  // Rows go out in pieces of about 64 KiB, so a long history never sits in
  // memory whole.
  constexpr std::size_t PIECE = 64 * 1024;
  write_file_atomic(target, [&source](const platform::ContentSink& sink) {
    std::string piece = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < CSV_FIELDNAMES.size(); ++i) {
      if (i) piece.push_back(',');
      piece.append(CSV_FIELDNAMES[i]);
    }
    piece.append("\r\n");
    source([&](const db::ActivityRow& r) {
      append_row(piece, r);
      if (piece.size() >= PIECE) {
        sink(piece);
        piece.clear();
      }
    });
    sink(piece);
  });
}
}  // namespace

void remove_abandoned_exports() {
  for (const fs::path& folder : export_folders()) remove_abandoned_temporaries(folder, ".csv");
}

void write_csv_export(const fs::path& target) { write_csv_rows(target, db::for_each_activity_newest_first); }

void write_csv_export(const fs::path& target, const std::string& first_day, const std::string& last_day) {
  write_csv_rows(target, [&](const std::function<void(const db::ActivityRow&)>& visit) {
    db::for_each_activity_in_period(first_day, last_day, visit);
  });
}

namespace {
// Thrown by the emptiness probe to stop reading after the first row.
struct FoundRow {};
}  // namespace

bool has_activities() {
  try {
    db::for_each_activity_newest_first([](const db::ActivityRow&) { throw FoundRow{}; });
  } catch (const FoundRow&) {
    return true;
  }
  return false;
}

}  // namespace orvanta::app
