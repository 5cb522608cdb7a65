#include "data_move.h"

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common.h"
#include "platform.h"

namespace orvanta::paths {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view DATABASE = "orvanta.db";
constexpr std::string_view MOVING = ".moving";

[[noreturn]] void fail(const std::string& what, const fs::path& path, const std::error_code& ec) {
  throw std::runtime_error(what + " " + path_text(path) + ": " + ec.message());
}

bool present(const fs::path& p) {
  std::error_code ec;
  const bool found = fs::exists(fs::symlink_status(p, ec));
  if (ec && ec != std::errc::no_such_file_or_directory) fail("cannot inspect", p, ec);
  return found;
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File open_for_reading(const fs::path& p) {
  std::FILE* f = platform::open_file(p, "rb");
  if (!f) throw std::runtime_error("cannot open " + path_text(p) + " for reading");
  return File(f, &std::fclose);
}

// Compared piece by piece: a long history's database need not fit in memory.
bool same_contents(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  const File fa = open_for_reading(a);
  const File fb = open_for_reading(b);
  std::string pa(1 << 16, '\0');
  std::string pb(1 << 16, '\0');
  for (;;) {
    const std::size_t got = std::fread(pa.data(), 1, pa.size(), fa.get());
    if (std::fread(pb.data(), 1, got, fb.get()) != got || pa.compare(0, got, pb, 0, got) != 0) return false;
    if (got < pa.size()) return !std::ferror(fa.get()) && !std::ferror(fb.get());
  }
}

void remove_file(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
  if (ec) fail("cannot remove", p, ec);
}

// A name beside `p` that is not taken: "<name>.replaced", then ".replaced-2"...
fs::path free_name_beside(const fs::path& p) {
  fs::path candidate = p;
  candidate += ".replaced";
  for (int n = 2; present(candidate); ++n) {
    candidate = p;
    candidate += ".replaced-" + std::to_string(n);
  }
  return candidate;
}

// --- The database's own check --------------------------------------------

// A file: URI for SQLite, every byte outside the unreserved set escaped (the
// path may hold spaces, '?', '#' or any script).
std::string sqlite_uri(const fs::path& p, std::string_view query) {
  std::string uri = "file:";
  for (const unsigned char c : fs::absolute(p).generic_u8string()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~' || c == ':';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      constexpr char HEX[] = "0123456789ABCDEF";
      uri += '%';
      uri += HEX[c >> 4];
      uri += HEX[c & 15];
    }
  }
#ifdef _WIN32
  uri.insert(5, "/");  // file:/C:/...
#endif
  uri += '?';
  uri += query;
  return uri;
}

using Connection = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

Connection open_database(const fs::path& p, std::string_view query, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(sqlite_uri(p, query).c_str(), &raw, flags | SQLITE_OPEN_URI, nullptr);
  Connection conn(raw, &sqlite3_close);
  if (rc != SQLITE_OK) return Connection(nullptr, &sqlite3_close);
  return conn;
}

// Every row of one statement's first column, as text; nullopt on any error.
std::optional<std::vector<std::string>> column(sqlite3* conn, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::nullopt;
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, &sqlite3_finalize);
  std::vector<std::string> out;
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(raw, 0);
    out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
  }
  if (rc != SQLITE_DONE) return std::nullopt;
  return out;
}

// What must be the same in the database and its copy: the integrity check
// passes and every table holds the same number of rows. Read from the main
// file alone (immutable: no journal is looked for or made beside a copy);
// nullopt when the file is not a sound SQLite database.
std::optional<std::string> describe_database(const fs::path& p) {
  const Connection conn = open_database(p, "mode=ro&immutable=1", SQLITE_OPEN_READONLY);
  if (!conn) return std::nullopt;
  const auto check = column(conn.get(), "PRAGMA integrity_check");
  if (!check || check->size() != 1 || check->front() != "ok") return std::nullopt;
  const auto tables = column(conn.get(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  if (!tables) return std::nullopt;
  std::string out = "ok";
  for (const std::string& table : *tables) {
    std::string quoted = "\"";
    for (const char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += '"';
    const auto count = column(conn.get(), "SELECT count(*) FROM " + quoted);
    if (!count || count->size() != 1) return std::nullopt;
    out += "\n" + table + "=" + count->front();
  }
  return out;
}

bool has_database_header(const fs::path& p) {
  const File f = open_for_reading(p);
  char head[16] = {};
  return std::fread(head, 1, sizeof head, f.get()) == sizeof head &&
         std::string_view(head, sizeof head) == std::string_view("SQLite format 3\0", 16);
}

// Folds the database's write-ahead log into its main file, so the main file
// alone is the whole history and can be checked as such; then describes it.
// Only a database in write-ahead mode is opened for this: a rollback journal
// travels with its database untouched, for SQLite to deal with at the next
// open, and a file that is not a database is never opened for writing.
std::optional<std::string> settle_database(const fs::path& from) {
  const fs::path db = from / DATABASE;
  if (present(from / "orvanta.db-wal") && !present(from / "orvanta.db-journal") && has_database_header(db)) {
    if (const Connection conn = open_database(db, "mode=rw", SQLITE_OPEN_READWRITE)) {
      sqlite3_busy_timeout(conn.get(), 5000);
      sqlite3_exec(conn.get(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
  }
  return describe_database(db);
}

// --- One file ---------------------------------------------------------------

// A temporary name of this mover's own beside `dst`.
fs::path temporary_for(const fs::path& dst) {
  std::random_device rd;
  char tail[24];
  std::snprintf(tail, sizeof tail, "-%08x%08x", rd(), rd());
  return dst.parent_path() / ("." + dst.filename().string() + std::string(MOVING) + tail);
}

// Temporaries that a killed mover left in `to`: incomplete, and ours to
// remove since the lock says no other mover is writing one now.
void remove_stale_temporaries(const fs::path& to) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(to, ec)) {
    const std::string name = entry.path().filename().string();
    for (const std::string& data : data_file_names()) {
      const std::string prefix = "." + data + std::string(MOVING);
      if (name.rfind(prefix, 0) == 0) {
        remove_file(entry.path());
        break;
      }
    }
  }
  if (ec) fail("cannot list", to, ec);
}

// Across file systems: a flushed copy under a temporary name, checked against
// the original, renamed into place. `database` is the original database's
// description (nullopt: not a sound database, so compared byte for byte).
void copy_into_place(const fs::path& src, const fs::path& dst, const std::optional<std::string>* database) {
  const fs::path temp = temporary_for(dst);
  try {
    platform::write_file_durably(temp, dst, [&](const platform::ContentSink& sink) {
      const File in = open_for_reading(src);
      std::string piece(1 << 16, '\0');
      while (const std::size_t got = std::fread(piece.data(), 1, piece.size(), in.get())) {
        sink(std::string_view(piece.data(), got));
      }
      if (std::ferror(in.get())) throw std::runtime_error("cannot read " + path_text(src));
    });
    const bool same = database && *database ? describe_database(temp) == **database : same_contents(src, temp);
    if (!same) throw std::runtime_error("the copy of " + path_text(src) + " does not match the original");
    platform::replace_file(temp, dst);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  }
}

// One file, atomically: after any interruption `src` or `dst` holds the
// whole file (or both do, with the same contents).
void move_file(const fs::path& src, const fs::path& dst, const std::optional<std::string>* database) {
  if (present(dst)) {
    if (same_contents(src, dst)) {
      // The copy reached its place before an earlier move was stopped.
      remove_file(src);
      return;
    }
    std::error_code ec;
    const fs::path aside = free_name_beside(dst);
    fs::rename(dst, aside, ec);
    if (ec) fail("cannot set aside", dst, ec);
  }
  std::error_code ec;
  fs::rename(src, dst, ec);
  if (!ec) return;
  if (ec != std::errc::cross_device_link) fail("cannot move", src, ec);
  copy_into_place(src, dst, database);
  remove_file(src);
}

bool any_data_in(const fs::path& dir) {
  for (const std::string& name : data_file_names()) {
    if (present(dir / name)) return true;
  }
  return false;
}

}  // namespace

const std::vector<std::string>& data_file_names() {
  static const std::vector<std::string> names = {
      "orvanta.log",        "settings.json",  "categories.json", "title-rules.json", "export-folders.json",
      "tracker-checkpoint.json", "device.json",
      "orvanta.db-journal", "orvanta.db-wal", "orvanta.db-shm",  std::string(DATABASE)};
  return names;
}

DataMove move_earlier_data(const fs::path& from, const fs::path& to) {
  DataMove result{from, to, {}, false};
  std::error_code ec;
  if (fs::equivalent(from, to, ec)) return result;
  if (!any_data_in(from)) return result;
  fs::create_directories(to, ec);
  if (ec) fail("cannot create the data folder", to, ec);
  // One mover at a time; a second start waits here, then finds the work done.
  const std::unique_ptr<platform::FileLock> lock = platform::lock_file(to / MOVE_LOCK);
  remove_stale_temporaries(to);
  if (!any_data_in(from)) return result;

  const fs::path old_db = from / DATABASE;
  const fs::path new_db = to / DATABASE;
  if (present(new_db)) {
    // The destination is a data folder already: only the end of a move that
    // was stopped after the database's copy landed is completed here.
    if (!present(old_db)) return result;
    if (!same_contents(old_db, new_db)) {
      result.two_databases = true;
      return result;
    }
  }
  const std::optional<std::string> database =
      present(old_db) && !present(new_db) ? settle_database(from) : std::nullopt;
  for (const std::string& name : data_file_names()) {
    if (!present(from / name)) continue;
    move_file(from / name, to / name, name == DATABASE ? &database : nullptr);
    result.moved.push_back(name);
  }
  return result;
}

}  // namespace orvanta::paths
