#include "db.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <limits>
#include <unordered_map>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "paths.h"
#include "sqlite_handle.h"

namespace orvanta::db {

namespace {

using std::int64_t;

using sqlite_handle::Connection;
using sqlite_handle::Statement;

Connection get_connection() { return Connection(); }

thread_local Devices shown_devices;
// Whether this thread's latest report connection reads other computers'
// segments (the view below is in place).
thread_local bool peers_in_view = false;

bool several_devices() { return peers_in_view && shown_devices.kind == Devices::Kind::all; }

// A connection for the reports: with other computers shown, a temporary view
// named "activities" stands before the table for this connection, holding
// the segments of the devices shown, so every report reads them unchanged.
Connection read_connection() {
  Connection conn;
  peers_in_view = false;
  if (shown_devices.kind == Devices::Kind::this_computer) return conn;
  if (shown_devices.kind == Devices::Kind::all) {
    // Until another computer's segment arrives, every computer is this one.
    auto any = conn.prepare("SELECT 1 FROM main.peer_activities WHERE deleted = 0 LIMIT 1");
    if (!any.step()) return conn;
  }
  peers_in_view = true;
  std::string peers =
      "SELECT -rowid AS id, process_name, window_title, category, started_at, duration_seconds, device "
      "FROM main.peer_activities WHERE deleted = 0";
  std::string view = "CREATE TEMP VIEW activities AS ";
  if (shown_devices.kind == Devices::Kind::all) {
    view += "SELECT id, process_name, window_title, category, started_at, duration_seconds, '' AS device "
            "FROM main.activities UNION ALL " + peers;
  } else {
    // The id is checked to be hexadecimal digits before it is shown.
    view += peers + " AND device = '" + shown_devices.id + "'";
  }
  conn.exec(view.c_str());
  return conn;
}

// The device column of the rows a report reads.
const char* device_column() { return peers_in_view ? "device" : "''"; }

// Runs one writing statement with its parameters on its own connection.
// The write lock is taken up front (BEGIN IMMEDIATE): a statement that first
// reads and then asks for the write lock can be refused at once, without the
// busy wait, when another writer is committing ("database is locked").
template <typename... Values>
void execute(std::string_view sql, const Values&... values) {
  auto conn = get_connection();
  conn.exec("BEGIN IMMEDIATE");
  auto stmt = conn.prepare(sql);
  stmt.bind_all(values...);
  stmt.run();
  conn.exec("COMMIT");
}

// --- Dates --------------------------------------------------------------------

std::chrono::year_month_day today(const Clock& clock) { return clock.local_now().date; }

// The key of `today` moved by `offset` days, with absurd offsets held to a
// range the calendar can represent.
std::string day_key(std::chrono::year_month_day day, int64_t offset) {
  constexpr int64_t limit = 1'000'000;
  return date_key(add_days(day, static_cast<int>(std::clamp(offset, -limit, limit))));
}

// The smallest text above every text that starts with `prefix` (its last byte
// raised by one); [prefix, prefix_end(prefix)) holds exactly the texts that
// begin with the prefix, which the index on started_at can answer directly.
std::string prefix_end(std::string prefix) {
  prefix.back() = static_cast<char>(prefix.back() + 1);
  return prefix;
}

ActivityRow read_activity(const Statement& s, int first_col) {
  return ActivityRow{s.text(first_col),     s.optional_text(first_col + 1), s.text(first_col + 2),
                     s.text(first_col + 3), s.integer(first_col + 4),       {}};
}

constexpr int64_t STREAK_DAYS = 365;

}  // namespace

std::filesystem::path DB_PATH() { return paths::get_base_dir() / "orvanta.db"; }

ShownDevices::ShownDevices(Devices devices) : previous_(std::move(shown_devices)) {
  shown_devices = std::move(devices);
}
ShownDevices::~ShownDevices() { shown_devices = std::move(previous_); }

// --- Records as JSON ------------------------------------------------------------

json to_json(const CategoryTotal& r) {
  return json{{"category", r.category}, {"total_seconds", r.total_seconds}};
}

json to_json(const ActivityRow& r) {
  json row{{"process_name", r.process_name},
           {"window_title", r.window_title ? json(*r.window_title) : json(nullptr)},
           {"category", r.category},
           {"started_at", r.started_at},
           {"duration_seconds", r.duration_seconds}};
  if (!r.device.empty()) row["device"] = r.device;
  return row;
}

json to_json(const DayCategoryTotal& r) {
  return json{{"day", r.day}, {"category", r.category}, {"total_seconds", r.total_seconds}};
}

json to_json(const WeekComparisonRow& r) {
  return json{{"category", r.category},
              {"this_week_minutes", r.this_week_minutes},
              {"last_week_minutes", r.last_week_minutes},
              {"percent_change", r.percent_change ? json(*r.percent_change) : json(nullptr)}};
}

json to_json(const Task& r) {
  return json{{"id", r.id}, {"name", r.name}, {"category", r.category}, {"created_at", r.created_at}};
}

json to_json(const Goal& r) {
  return json{{"category", r.category}, {"daily_target_minutes", r.daily_target_minutes}};
}

json to_json(const PeriodReport& r) {
  json categories = json::array();
  for (const auto& c : r.categories) categories.push_back(to_json(c));
  json days = json::array();
  for (const auto& d : r.days) days.push_back(to_json(d));
  json programs = json::array();
  for (const auto& p : r.programs) {
    json titles = json::array();
    for (const auto& t : p.titles)
      titles.push_back(json{{"window_title", t.window_title ? json(*t.window_title) : json(nullptr)},
                            {"total_seconds", t.total_seconds}});
    programs.push_back(json{{"process_name", p.process_name},
                            {"total_seconds", p.total_seconds},
                            {"titles", std::move(titles)}});
  }
  return json{{"total_seconds", r.total_seconds},
              {"categories", std::move(categories)},
              {"days", std::move(days)},
              {"programs", std::move(programs)},
              {"program_count", r.program_count},
              {"counted_once_seconds", r.counted_once_seconds}};
}

// --- Schema and the tracker's write -----------------------------------------------

void init_db() {
  const std::string activities =
      "CREATE TABLE IF NOT EXISTS activities ("
      "id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "process_name TEXT NOT NULL, "
      "window_title TEXT, "
      "category TEXT NOT NULL DEFAULT '" +
      std::string(DEFAULT_CATEGORY) +
      "', "
      "started_at TEXT NOT NULL, "
      "duration_seconds INTEGER NOT NULL)";
  auto conn = get_connection();
  // Write-ahead logging: the dashboard's readers never wait for the
  // tracker's or an editor's write, nor a writer for them, so a busy machine
  // cannot starve a read past the busy wait. The mode is kept in the file; a
  // database another process holds open keeps its mode until a later start.
  try {
    conn.exec("PRAGMA journal_mode=WAL");
  } catch (const std::exception&) {
  }
  conn.exec("BEGIN IMMEDIATE");
  conn.exec(activities.c_str());
  conn.exec(
      "CREATE TABLE IF NOT EXISTS tasks ("
      "id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "name TEXT NOT NULL, "
      "category TEXT NOT NULL, "
      "created_at TEXT NOT NULL, "
      "is_archived INTEGER NOT NULL DEFAULT 0)");
  conn.exec(
      "CREATE TABLE IF NOT EXISTS goals ("
      "category TEXT PRIMARY KEY, "
      "daily_target_minutes INTEGER NOT NULL)");
  conn.exec("CREATE INDEX IF NOT EXISTS idx_activities_started_at ON activities (started_at)");
  // Day reports read (started_at, category, duration_seconds) straight from
  // this index without touching the table rows.
  conn.exec(
      "CREATE INDEX IF NOT EXISTS idx_activities_day_totals "
      "ON activities (started_at, category, duration_seconds)");
  // A period's report (categories, days, programs, titles) reads every column
  // it needs from this index in started_at order, without the table rows.
  conn.exec(
      "CREATE INDEX IF NOT EXISTS idx_activities_period "
      "ON activities (started_at, category, process_name, window_title, duration_seconds)");
  // The distinct categories are found by seeking through this index.
  conn.exec("CREATE INDEX IF NOT EXISTS idx_activities_category ON activities (category)");
  // Other computers' segments, each under its computer's id and its own id
  // there, with the number of the change file that last set it (a deletion
  // stays as a row marked deleted, so an older file arriving late cannot
  // bring it back). The reports read the rows not deleted through the index.
  conn.exec(
      "CREATE TABLE IF NOT EXISTS peer_activities ("
      "device TEXT NOT NULL, segment INTEGER NOT NULL, version INTEGER NOT NULL, "
      "deleted INTEGER NOT NULL DEFAULT 0, process_name TEXT NOT NULL, window_title TEXT, "
      "category TEXT NOT NULL, started_at TEXT NOT NULL, duration_seconds INTEGER NOT NULL, "
      "PRIMARY KEY (device, segment))");
  conn.exec(
      "CREATE INDEX IF NOT EXISTS idx_peer_activities_period ON peer_activities "
      "(started_at, category, process_name, window_title, duration_seconds, device, deleted) WHERE deleted = 0");
  // The sync's own records: the ids of this computer's segments changed
  // since they were last written out, the change files written, the peers'
  // files taken and what their manifests say, and a count that moves with
  // every change to other computers' segments.
  conn.exec("CREATE TABLE IF NOT EXISTS sync_outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, segment INTEGER NOT NULL)");
  conn.exec(
      "CREATE TABLE IF NOT EXISTS sync_written (seq INTEGER PRIMARY KEY, mac TEXT NOT NULL, "
      "size INTEGER NOT NULL, outbox_upto INTEGER NOT NULL, done INTEGER NOT NULL)");
  conn.exec(
      "CREATE TABLE IF NOT EXISTS peer_files (device TEXT NOT NULL, seq INTEGER NOT NULL, mac TEXT NOT NULL, "
      "size INTEGER NOT NULL, received_at TEXT NOT NULL, PRIMARY KEY (device, seq))");
  conn.exec(
      "CREATE TABLE IF NOT EXISTS peer_devices (device TEXT PRIMARY KEY, name TEXT NOT NULL, "
      "last_seq INTEGER NOT NULL, made_at TEXT NOT NULL)");
  conn.exec("CREATE TABLE IF NOT EXISTS sync_meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL)");
  conn.exec("COMMIT");
}

void insert_activity(const std::string& process_name, const std::optional<std::string>& window_title,
                     const std::string& category, const std::string& started_at,
                     std::int64_t duration_seconds) {
  execute(
      "INSERT INTO activities (process_name, window_title, category, started_at, duration_seconds) "
      "VALUES (?, ?, ?, ?, ?)",
      process_name, window_title, category, started_at, duration_seconds);
}

bool activity_exists(const std::string& process_name, const std::string& started_at) {
  auto conn = read_connection();
  auto stmt = conn.prepare("SELECT 1 FROM activities WHERE started_at = ? AND process_name = ? LIMIT 1");
  stmt.bind_all(started_at, process_name);
  return stmt.step();
}

// --- Reports ------------------------------------------------------------------------

std::vector<CategoryTotal> query_today(const Clock& clock) {
  const std::string key = date_key(today(clock));
  auto conn = read_connection();
  auto stmt = conn.prepare(
      "SELECT category, SUM(duration_seconds) AS total_seconds FROM activities "
      "WHERE started_at >= ? AND started_at < ? "
      "GROUP BY category ORDER BY total_seconds DESC");
  stmt.bind_all(key, prefix_end(key));
  std::vector<CategoryTotal> rows;
  while (stmt.step()) rows.push_back({stmt.text(0), stmt.integer(1)});
  return rows;
}

std::vector<ActivityRow> query_today_raw(const Clock& clock) {
  const std::string key = date_key(today(clock));
  auto conn = read_connection();
  auto stmt = conn.prepare(std::string("SELECT process_name, window_title, category, started_at, duration_seconds, ") +
                           device_column() + " FROM activities WHERE started_at >= ? AND started_at < ? ORDER BY started_at DESC");
  stmt.bind_all(key, prefix_end(key));
  std::vector<ActivityRow> rows;
  while (stmt.step()) {
    rows.push_back(read_activity(stmt, 0));
    rows.back().device = stmt.text(5);
  }
  return rows;
}

std::vector<DayCategoryTotal> query_last_n_days(int days, const Clock& clock) {
  auto conn = read_connection();
  auto stmt = conn.prepare(
      "SELECT substr(started_at, 1, 10) AS day, category, SUM(duration_seconds) AS total_seconds "
      "FROM activities WHERE started_at >= ? GROUP BY day, category ORDER BY day");
  stmt.bind_all(day_key(today(clock), 1 - static_cast<int64_t>(days)));
  std::vector<DayCategoryTotal> rows;
  while (stmt.step()) rows.push_back({stmt.text(0), stmt.text(1), stmt.integer(2)});
  return rows;
}

void for_each_activity_newest_first(const std::function<void(const ActivityRow&)>& visit) {
  // Reads in chunks on short connections, so a long export neither holds every
  // row in memory nor keeps the tracker's writes waiting on a read lock.
  constexpr int64_t CHUNK = 2000;
  struct Keyed {
    int64_t id;
    ActivityRow row;
  };
  std::vector<Keyed> chunk;
  std::optional<std::pair<std::string, int64_t>> after;  // last (started_at, id) seen
  for (;;) {
    chunk.clear();
    {
      auto conn = read_connection();
      if (!after) {
        auto stmt = conn.prepare(
            "SELECT id, process_name, window_title, category, started_at, duration_seconds "
            "FROM activities ORDER BY started_at DESC, id DESC LIMIT ?");
        stmt.bind_all(CHUNK);
        while (stmt.step()) chunk.push_back({stmt.integer(0), read_activity(stmt, 1)});
      } else {
        auto stmt = conn.prepare(
            "SELECT id, process_name, window_title, category, started_at, duration_seconds "
            "FROM activities WHERE started_at <= ?1 AND (started_at < ?1 OR id < ?2) "
            "ORDER BY started_at DESC, id DESC LIMIT ?3");
        stmt.bind_all(after->first, after->second, CHUNK);
        while (stmt.step()) chunk.push_back({stmt.integer(0), read_activity(stmt, 1)});
      }
    }
    for (const auto& k : chunk) visit(k.row);
    if (static_cast<int64_t>(chunk.size()) < CHUNK) return;
    after.emplace(chunk.back().row.started_at, chunk.back().id);
  }
}

std::vector<ActivityRow> query_all_raw() {
  std::vector<ActivityRow> rows;
  for_each_activity_newest_first([&](const ActivityRow& r) { rows.push_back(r); });
  return rows;
}

std::vector<std::string> get_known_categories() {
  // Hops from one category to the next through idx_activities_category, so
  // the cost grows with the number of categories, not of rows.
  auto conn = read_connection();
  auto stmt = conn.prepare(
      "WITH RECURSIVE seen(category) AS ("
      "SELECT (SELECT MIN(category) FROM activities) "
      "UNION ALL "
      "SELECT (SELECT MIN(category) FROM activities WHERE category > seen.category) "
      "FROM seen WHERE seen.category IS NOT NULL) "
      "SELECT category FROM seen WHERE category IS NOT NULL AND category != ? ORDER BY category");
  stmt.bind_all(DEFAULT_CATEGORY);
  std::vector<std::string> rows;
  while (stmt.step()) rows.push_back(stmt.text(0));
  return rows;
}

std::map<std::string, std::int64_t> get_daily_totals(int days, const Clock& clock) {
  auto conn = read_connection();
  auto stmt = conn.prepare(
      "SELECT substr(started_at, 1, 10) AS day, SUM(duration_seconds) AS total_seconds "
      "FROM activities WHERE started_at >= ? GROUP BY day");
  stmt.bind_all(day_key(today(clock), 1 - static_cast<int64_t>(days)));
  std::map<std::string, std::int64_t> totals;
  while (stmt.step()) totals[stmt.text(0)] = stmt.integer(1);
  return totals;
}

std::map<std::string, std::int64_t> _query_category_totals_range(const std::string& start_date_str,
                                                                 const std::string& end_date_str) {
  auto conn = read_connection();
  auto stmt = conn.prepare(
      "SELECT category, SUM(duration_seconds) AS total_seconds FROM activities "
      "WHERE started_at >= ? AND started_at < ? GROUP BY category");
  stmt.bind_all(start_date_str, end_date_str);
  std::map<std::string, std::int64_t> totals;
  while (stmt.step()) totals[stmt.text(0)] = stmt.integer(1);
  return totals;
}

std::int64_t compute_streak(std::int64_t threshold_minutes, const Clock& clock,
                            const std::vector<std::chrono::weekday>& rest_days) {
  std::array<bool, 7> rests{};
  for (const auto& day : rest_days) {
    if (day.ok()) rests[day.c_encoding()] = true;
  }
  // With every weekday a rest day, no day can count.
  if (std::all_of(rests.begin(), rests.end(), [](bool rest) { return rest; })) return 0;
  int64_t threshold_seconds = 0;
  if (__builtin_mul_overflow(threshold_minutes, int64_t{60}, &threshold_seconds)) {
    return threshold_minutes > 0 ? 0 : STREAK_DAYS;
  }
  // Every day reaches a threshold of zero or less, even a day without rows.
  if (threshold_seconds <= 0) return STREAK_DAYS;

  // Sums one day at a time, today first, straight from the covering index, and
  // stops at the first working day that falls short instead of totalling a
  // whole year. Rest days are passed over, so the walk back may be longer
  // than the year of days it counts at most.
  const auto first_day = today(clock);
  auto conn = read_connection();
  auto stmt = conn.prepare(
      "SELECT SUM(duration_seconds) FROM activities WHERE started_at >= ? AND started_at < ?");
  int64_t streak = 0;
  for (int64_t back = 0; streak < STREAK_DAYS && back < STREAK_DAYS * 7; ++back) {
    const auto day = add_days(first_day, static_cast<int>(-back));
    if (rests[std::chrono::weekday(std::chrono::sys_days(day)).c_encoding()]) continue;
    const std::string key = date_key(day);
    stmt.reset();
    stmt.bind_all(key, prefix_end(key));
    const int64_t total = stmt.step() ? stmt.integer(0) : 0;  // NULL (no rows) reads as 0
    if (total >= threshold_seconds) {
      ++streak;
    } else if (back > 0) {
      break;  // today still falling short is a day in progress, not a gap
    }
  }
  return streak;
}

std::vector<WeekComparisonRow> get_week_comparison(const Clock& clock) {
  const LocalDateTime now = clock.local_now();
  const auto day = now.date;
  const auto this_week = _query_category_totals_range(day_key(day, -6), day_key(day, 1));
  // Last week up to the same moment: its last day only up to this time of day.
  const auto last_week = query_period_categories_until(day_key(day, -13), day_key(day, -7), now.time_of_day);

  std::map<std::string, std::pair<int64_t, int64_t>> both;
  for (const auto& [category, seconds] : this_week) both[category].first = seconds;
  for (const auto& total : last_week) both[total.category].second = total.total_seconds;

  std::vector<WeekComparisonRow> rows;
  for (const auto& [category, seconds] : both) {
    const auto [this_seconds, last_seconds] = seconds;
    WeekComparisonRow row{category, round_half_even(this_seconds, 60),
                          round_half_even(last_seconds, 60), std::nullopt};
    if (last_seconds != 0) {
      row.percent_change = round_half_even((this_seconds - last_seconds) * 100, last_seconds);
    }
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.this_week_minutes > b.this_week_minutes;
  });
  return rows;
}

// --- Reports of any period ----------------------------------------------------------

namespace {

// The half-open range of started_at texts of the days first..last.
std::pair<std::string, std::string> period_bounds(const std::string& first_day, const std::string& last_day) {
  if (first_day.empty() || last_day.empty()) throw std::invalid_argument("a period needs two days");
  return {first_day, prefix_end(last_day)};
}

// Hash lookups by string_view, so a row's texts are only copied the first
// time they are seen.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

template <class Value>
Value& slot(TextMap<Value>& map, std::string_view key) {
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(std::string(key), Value{}).first;
  return it->second;
}

// Sums by a key of which there are only a few (categories): a short list
// searched from the most recent entry beats hashing every row.
struct FewTotals {
  std::vector<std::pair<std::string, int64_t>> entries;
  int64_t& operator[](std::string_view key) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      if (it->first == key) return it->second;
    return entries.emplace_back(std::string(key), 0).second;
  }
};

struct ProgramAcc {
  int64_t total = 0;
  int64_t untitled = 0;  // segments without a title
  TextMap<int64_t> titles;
};

template <class Row, class Key>
void keep_busiest(std::vector<Row>& rows, std::size_t limit, Key key_of) {
  std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    if (a.total_seconds != b.total_seconds) return a.total_seconds > b.total_seconds;
    return key_of(a) < key_of(b);
  });
  if (rows.size() > limit) rows.resize(limit);
}

}  // namespace

namespace {

// The time of day a stored start names ("YYYY-MM-DDTHH:MM:SS[.ffffff]"), or
// nullopt when it names none.
std::optional<std::chrono::microseconds> time_of_day_of(std::string_view started_at) {
  const auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int64_t> {
    if (at + count > started_at.size()) return std::nullopt;
    int64_t value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (started_at[i] < '0' || started_at[i] > '9') return std::nullopt;
      value = value * 10 + (started_at[i] - '0');
    }
    return value;
  };
  const auto h = digits(11, 2), m = digits(14, 2), sec = digits(17, 2);
  if (started_at.size() < 19 || started_at[10] != 'T' || !h || !m || !sec) return std::nullopt;
  int64_t micros = ((*h * 60 + *m) * 60 + *sec) * 1'000'000;
  if (started_at.size() > 20 && started_at[19] == '.') {
    int64_t scale = 100'000;
    for (std::size_t i = 20; i < started_at.size() && scale > 0 && started_at[i] >= '0' && started_at[i] <= '9';
         ++i, scale /= 10)
      micros += (started_at[i] - '0') * scale;
  }
  return std::chrono::microseconds(micros);
}

// --- Day totals kept between reports ------------------------------------------
//
// A month or a year view sums hundreds of days whose rows no longer change,
// so each day's totals are kept once read and only the days that changed are
// read again. The tracker (in this process or in orvanta-tracker) only adds
// rows, with ids that only grow (AUTOINCREMENT): rows above the last id seen
// name the days to read again. Changes to rows already there come from this
// process's corrections, which call note_activities_changed(); after one the
// kept days are dropped. A different file at the same place (a restored
// copy) shows in the last row seen, which then is missing or started at
// another moment: everything is dropped then too.

using std::chrono::sys_days;
using std::chrono::year_month_day;

struct DayTotals {
  FewTotals categories;
  TextMap<ProgramAcc> programs;
  int64_t counted_once = 0;  // the day's time with each moment counted once
};
using DayTotalsPtr = std::shared_ptr<const DayTotals>;

// Longer periods are read straight, without keeping their days.
constexpr int KEPT_PERIOD_DAYS = 800;
// The kept days are dropped when there are more (about a few MB).
constexpr std::size_t KEPT_DAYS = 4000;

std::atomic<std::uint64_t> activities_generation{0};
std::atomic<std::uint64_t> goals_generation{0};

struct KeptDays {
  std::mutex mutex;
  std::string db_path;
  std::uint64_t generation = 0;
  std::int64_t last_id = 0;
  std::string last_started_at;
  std::map<std::string, DayTotalsPtr, std::less<>> days;
  // The devices the kept days are of, and the count of other computers'
  // changes they saw (every change there drops them).
  Devices devices;
  std::int64_t peer_generation = 0;

  void forget() {
    days.clear();
    last_id = 0;
    last_started_at.clear();
  }

  // Drops what no longer matches the database; call with the mutex held.
  void refresh(Connection& conn) {
    const std::string path = path_text(DB_PATH());
    const std::uint64_t generation_now = activities_generation.load();
    std::int64_t peers_now = 0;
    if (shown_devices.kind != Devices::Kind::this_computer) {
      auto peers = conn.prepare("SELECT value FROM main.sync_meta WHERE key = 'peer_generation'");
      if (peers.step()) peers_now = peers.integer(0);
    }
    if (path != db_path || generation_now != generation || !(devices == shown_devices) ||
        peers_now != peer_generation) {
      forget();
      db_path = path;
      generation = generation_now;
      devices = shown_devices;
      peer_generation = peers_now;
    }
    if (last_id > 0) {
      auto same = conn.prepare("SELECT started_at FROM main.activities WHERE id = ?");
      same.bind_all(last_id);
      if (!same.step() || same.text_view(0) != last_started_at) forget();
    }
    auto newest = conn.prepare("SELECT id, started_at FROM main.activities ORDER BY id DESC LIMIT 1");
    if (!newest.step()) {
      // Without rows of its own, a view of other computers keeps what it read.
      if (shown_devices.kind == Devices::Kind::this_computer) forget();
      last_id = 0;
      last_started_at.clear();
      return;
    }
    const std::int64_t id = newest.integer(0);
    std::string started(newest.text_view(1));
    if (id > last_id && last_id == 0) {
      // Days kept from a table without rows of its own are all out of date.
      forget();
    } else if (id > last_id) {
      auto added = conn.prepare("SELECT DISTINCT substr(started_at, 1, 10) FROM main.activities WHERE id > ?");
      added.bind_all(last_id);
      while (added.step()) {
        if (auto it = days.find(added.text_view(0)); it != days.end()) days.erase(it);
      }
    }
    last_id = id;
    last_started_at = std::move(started);
    if (days.size() > KEPT_DAYS) days.clear();
  }
};

KeptDays& kept_days() {
  static KeptDays kept;
  return kept;
}

std::optional<year_month_day> parse_day(const std::string& key) {
  unsigned y = 0, m = 0, d = 0;
  char tail = 0;
  if (std::sscanf(key.c_str(), "%4u-%2u-%2u%c", &y, &m, &d, &tail) != 3 || key.size() != 10) return std::nullopt;
  const year_month_day day{std::chrono::year(static_cast<int>(y)), std::chrono::month(m), std::chrono::day(d)};
  if (!day.ok()) return std::nullopt;
  return day;
}

// Reads the rows of [from, to) in started_at order into one DayTotals per
// day that has rows.
std::map<std::string, std::shared_ptr<DayTotals>, std::less<>> read_days(Connection& conn, const std::string& from,
                                                                         const std::string& to) {
  std::map<std::string, std::shared_ptr<DayTotals>, std::less<>> out;
  const std::string columns = "SELECT started_at, category, process_name, window_title, duration_seconds FROM ";
  const std::string range = " started_at >= ? AND started_at < ? ORDER BY started_at";
  // Segments of several computers may cover the same moments: their union is
  // swept in start order (one computer's own segments never overlap). Each
  // table's rows come in start order from its own index and are merged here,
  // where SQLite would sort the two tables' rows together.
  const bool union_of_devices = several_devices();
  std::vector<Statement> arms;
  if (union_of_devices) {
    arms.push_back(conn.prepare(columns + "main.activities WHERE" + range));
    arms.push_back(conn.prepare(columns + "main.peer_activities WHERE deleted = 0 AND" + range));
  } else {
    arms.push_back(conn.prepare(columns + "activities WHERE" + range));
  }
  std::vector<bool> has_row;
  for (auto& arm : arms) has_row.push_back(arm.bind_all(from, to).step());
  DayTotals* day = nullptr;
  std::string day_key_now;
  std::chrono::microseconds covered_until{0}, covered{0};
  const auto close_day = [&] {
    if (day && union_of_devices) day->counted_once = std::chrono::duration_cast<std::chrono::seconds>(covered).count();
  };
  for (;;) {
    std::size_t pick = arms.size();
    for (std::size_t i = 0; i < arms.size(); ++i)
      if (has_row[i] && (pick == arms.size() || arms[i].text_view(0) < arms[pick].text_view(0))) pick = i;
    if (pick == arms.size()) break;
    Statement& stmt = arms[pick];
    const std::string_view row_day = stmt.text_view(0).substr(0, 10);
    if (!day || row_day != day_key_now) {
      close_day();
      day_key_now.assign(row_day);
      auto& slot_of_day = out[day_key_now];
      if (!slot_of_day) slot_of_day = std::make_shared<DayTotals>();
      day = slot_of_day.get();
      covered_until = covered = std::chrono::microseconds(0);
    }
    const int64_t seconds = stmt.integer(4);
    if (union_of_devices) {
      const auto start = time_of_day_of(stmt.text_view(0)).value_or(std::chrono::microseconds(0));
      const auto end = start + std::chrono::seconds(std::max<int64_t>(seconds, 0));
      if (end > covered_until) {
        covered += end - std::max(start, covered_until);
        covered_until = end;
      }
    } else {
      day->counted_once += seconds;
    }
    day->categories[stmt.text_view(1)] += seconds;
    ProgramAcc& program = slot(day->programs, stmt.text_view(2));
    program.total += seconds;
    // A missing title reads as an empty view: both count as untitled.
    if (const std::string_view title = stmt.text_view(3); !title.empty()) {
      slot(program.titles, title) += seconds;
    } else {
      program.untitled += seconds;
    }
    has_row[pick] = stmt.step();
  }
  close_day();
  return out;
}

// Whether the days of this period are kept (it is not too long).
bool keeps_days(const std::string& first_day, const std::string& last_day) {
  const auto first = parse_day(first_day);
  const auto last = parse_day(last_day);
  return first && last && sys_days(*last) - sys_days(*first) < std::chrono::days(KEPT_PERIOD_DAYS);
}

// The totals of each day of first..last that has rows, in day order.
std::vector<std::pair<std::string, DayTotalsPtr>> day_totals(const std::string& first_day,
                                                             const std::string& last_day) {
  const auto [from, to] = period_bounds(first_day, last_day);
  auto conn = read_connection();
  const auto first = parse_day(first_day);
  const auto last = parse_day(last_day);
  std::vector<std::pair<std::string, DayTotalsPtr>> result;
  if (!keeps_days(first_day, last_day)) {
    for (auto& [key, totals] : read_days(conn, from, to)) result.emplace_back(key, std::move(totals));
    return result;
  }

  KeptDays& kept = kept_days();
  std::lock_guard lock(kept.mutex);
  const std::uint64_t generation_before = activities_generation.load();
  kept.refresh(conn);
  // Reads each run of days not kept yet with one statement; a day without
  // rows is kept as empty.
  std::vector<std::string> missing;
  const auto read_missing = [&] {
    if (missing.empty()) return;
    auto read = read_days(conn, missing.front(), prefix_end(missing.back()));
    const bool still_current = activities_generation.load() == generation_before;
    for (const std::string& key : missing) {
      auto it = read.find(key);
      DayTotalsPtr totals = it == read.end() ? std::make_shared<const DayTotals>() : DayTotalsPtr(std::move(it->second));
      if (still_current) kept.days[key] = totals;
      result.emplace_back(key, std::move(totals));
    }
    missing.clear();
  };
  for (auto d = sys_days(*first); d <= sys_days(*last); d += std::chrono::days(1)) {
    std::string key = date_key(year_month_day(d));
    if (auto it = kept.days.find(key); it != kept.days.end()) {
      read_missing();
      result.emplace_back(std::move(key), it->second);
    } else {
      missing.push_back(std::move(key));
    }
  }
  read_missing();
  return result;
}

}  // namespace

void note_activities_changed() { activities_generation.fetch_add(1); }

std::uint64_t changes_generation() { return activities_generation.load() + goals_generation.load(); }

PeriodReport query_period(const std::string& first_day, const std::string& last_day, std::size_t top_programs,
                          std::size_t top_titles) {
  PeriodReport report;
  FewTotals categories;
  TextMap<ProgramAcc> programs;
  for (const auto& [day, totals] : day_totals(first_day, last_day)) {
    auto day_categories = totals->categories.entries;
    std::sort(day_categories.begin(), day_categories.end());
    for (auto& [category, seconds] : day_categories) {
      report.days.push_back({day, category, seconds});
      categories[category] += seconds;
      report.total_seconds += seconds;
    }
    report.counted_once_seconds += totals->counted_once;
    for (const auto& [name, acc] : totals->programs) {
      ProgramAcc& program = slot(programs, name);
      program.total += acc.total;
      program.untitled += acc.untitled;
      for (const auto& [title, seconds] : acc.titles) slot(program.titles, title) += seconds;
    }
  }

  for (auto& [category, seconds] : categories.entries) report.categories.push_back({category, seconds});
  keep_busiest(report.categories, report.categories.size(), [](const CategoryTotal& c) { return c.category; });
  report.program_count = static_cast<int64_t>(programs.size());
  for (auto& [name, acc] : programs) {
    ProgramTotal program{name, acc.total, {}};
    for (auto& [title, seconds] : acc.titles) program.titles.push_back({title, seconds});
    if (acc.untitled) program.titles.push_back({std::nullopt, acc.untitled});
    keep_busiest(program.titles, top_titles,
                 [](const TitleTotal& t) { return t.window_title.value_or(std::string()); });
    report.programs.push_back(std::move(program));
  }
  keep_busiest(report.programs, top_programs, [](const ProgramTotal& p) { return p.process_name; });
  return report;
}

std::vector<CategoryTotal> query_period_categories(const std::string& first_day, const std::string& last_day) {
  std::vector<CategoryTotal> rows;
  if (!keeps_days(first_day, last_day)) {
    // A long period is summed by the database, without reading programs.
    const auto [from, to] = period_bounds(first_day, last_day);
    for (auto& [category, seconds] : _query_category_totals_range(from, to)) rows.push_back({category, seconds});
    keep_busiest(rows, rows.size(), [](const CategoryTotal& c) { return c.category; });
    return rows;
  }
  FewTotals totals;
  for (const auto& [day, day_totals_of] : day_totals(first_day, last_day)) {
    for (const auto& [category, seconds] : day_totals_of->categories.entries) totals[category] += seconds;
  }
  for (auto& [category, seconds] : totals.entries) rows.push_back({category, seconds});
  keep_busiest(rows, rows.size(), [](const CategoryTotal& c) { return c.category; });
  return rows;
}

std::vector<CategoryTotal> query_period_categories_until(const std::string& first_day, const std::string& last_day,
                                                         std::chrono::microseconds until) {
  const auto first = parse_day(first_day);
  const auto last = parse_day(last_day);
  if (!first || !last || sys_days(*last) < sys_days(*first)) throw std::invalid_argument("a period needs two days in order");
  FewTotals totals;
  if (sys_days(*first) < sys_days(*last)) {
    for (const auto& c : query_period_categories(first_day, date_key(add_days(*last, -1))))
      totals[c.category] += c.total_seconds;
  }
  // Segments never run past midnight (the tracker splits them there), so the
  // last day's rows are all that the cut shortens.
  for (const auto& row : query_day_segments(last_day)) {
    const auto start = time_of_day_of(row.started_at);
    if (!start || *start >= until) continue;
    const auto counted = std::min<std::chrono::microseconds>(std::chrono::seconds(row.duration_seconds), until - *start);
    totals[row.category] += std::chrono::duration_cast<std::chrono::seconds>(counted).count();
  }
  std::vector<CategoryTotal> rows;
  for (auto& [category, seconds] : totals.entries) rows.push_back({category, seconds});
  keep_busiest(rows, rows.size(), [](const CategoryTotal& c) { return c.category; });
  return rows;
}

std::vector<ActivityRow> query_day_segments(const std::string& day) {
  const auto [from, to] = period_bounds(day, day);
  auto conn = read_connection();
  auto stmt = conn.prepare(std::string("SELECT process_name, window_title, category, started_at, duration_seconds, ") +
                           device_column() + " FROM activities WHERE started_at >= ? AND started_at < ? ORDER BY started_at, id");
  stmt.bind_all(from, to);
  std::vector<ActivityRow> rows;
  while (stmt.step()) {
    rows.push_back(read_activity(stmt, 0));
    rows.back().device = stmt.text(5);
  }
  return rows;
}

void for_each_activity_in_period(const std::string& first_day, const std::string& last_day,
                                 const std::function<void(const ActivityRow&)>& visit) {
  const auto [from, to] = period_bounds(first_day, last_day);
  std::vector<ActivityRow> rows;
  {
    auto conn = read_connection();
    auto stmt = conn.prepare(
        "SELECT process_name, window_title, category, started_at, duration_seconds FROM activities "
        "WHERE started_at >= ? AND started_at < ? ORDER BY started_at DESC, id DESC");
    stmt.bind_all(from, to);
    while (stmt.step()) rows.push_back(read_activity(stmt, 0));
  }
  for (const auto& r : rows) visit(r);
}

// --- Tasks and goals ------------------------------------------------------------------

void create_task(const std::string& name, const std::string& category, const Clock& clock) {
  execute("INSERT INTO tasks (name, category, created_at, is_archived) VALUES (?, ?, ?, 0)", name,
          category, timestamp_text(clock.local_now()));
}

std::vector<Task> get_active_tasks() {
  // Tasks created at the same instant (same text) come latest-entered first.
  auto conn = get_connection();
  auto stmt = conn.prepare(
      "SELECT id, name, category, created_at FROM tasks WHERE is_archived = 0 "
      "ORDER BY created_at DESC, id DESC");
  std::vector<Task> rows;
  while (stmt.step()) rows.push_back({stmt.integer(0), stmt.text(1), stmt.text(2), stmt.text(3)});
  return rows;
}

void archive_task(std::int64_t task_id) { execute("UPDATE tasks SET is_archived = 1 WHERE id = ?", task_id); }

std::vector<Task> get_finished_tasks(std::int64_t limit) {
  auto conn = get_connection();
  auto stmt = conn.prepare(
      "SELECT id, name, category, created_at FROM tasks WHERE is_archived = 1 "
      "ORDER BY created_at DESC, id DESC LIMIT ?");
  stmt.bind_all(limit);
  std::vector<Task> rows;
  while (stmt.step()) rows.push_back({stmt.integer(0), stmt.text(1), stmt.text(2), stmt.text(3)});
  return rows;
}

bool reopen_task(std::int64_t task_id) {
  auto conn = get_connection();
  conn.prepare("UPDATE tasks SET is_archived = 0 WHERE id = ? AND is_archived = 1").bind_all(task_id).run();
  return conn.changes() > 0;
}

void set_goal(const std::string& category, std::int64_t daily_target_minutes) {
  execute(
      "INSERT INTO goals (category, daily_target_minutes) VALUES (?, ?) "
      "ON CONFLICT(category) DO UPDATE SET daily_target_minutes = excluded.daily_target_minutes",
      category, daily_target_minutes);
  goals_generation.fetch_add(1);
}

std::vector<Goal> get_goals() {
  auto conn = get_connection();
  auto stmt = conn.prepare("SELECT category, daily_target_minutes FROM goals ORDER BY category");
  std::vector<Goal> rows;
  while (stmt.step()) rows.push_back({stmt.text(0), stmt.integer(1)});
  return rows;
}

void delete_goal(const std::string& category) {
  execute("DELETE FROM goals WHERE category = ?", category);
  goals_generation.fetch_add(1);
}

}  // namespace orvanta::db
