#include "corrections.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core.h"
#include "db.h"
#include "sqlite_handle.h"
#include "text.h"

namespace orvanta::corrections {

namespace {

using std::int64_t;
using namespace std::chrono;
using sqlite_handle::Connection;
using sqlite_handle::Statement;
using sqlite_handle::WriteTransaction;

// --- Pacing of the long work ---------------------------------------------------

// The longest a batch works under the write lock, and the pause after it in
// which the tracker's write gets through (its busy wait retries every
// millisecond). Its commit then writes the batch's pages to the log, which
// on a busy disk costs about as long again; a writer arriving just after a
// batch began still waits well under 100 ms.
constexpr milliseconds BATCH_TIME{20};
constexpr milliseconds PAUSE{2};
// Rows read at a time.
constexpr int64_t CHUNK = 256;

constexpr std::string_view CATEGORY_CHANGE = "category";
constexpr std::string_view DELETION = "delete";
constexpr std::string_view IMPORT = "import";

// One correction at a time in this process: an undo never meets a half-made
// change of its own program.
std::mutex work_mutex;

// Every commit here may change stored rows: the reports' kept day totals
// are read again after it.
void commit(WriteTransaction& tx) {
  tx.commit();
  db::note_activities_changed();
}

void ensure_tables(Connection& conn) {
  conn.exec(
      "CREATE TABLE IF NOT EXISTS correction_journal ("
      "id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "kind TEXT NOT NULL, "
      "created_at TEXT NOT NULL)");
  conn.exec(
      "CREATE TABLE IF NOT EXISTS correction_rows ("
      "journal_id INTEGER NOT NULL, "
      "activity_id INTEGER NOT NULL, "
      "process_name TEXT NOT NULL, "
      "window_title TEXT, "
      "category TEXT NOT NULL, "
      "new_category TEXT, "
      "started_at TEXT NOT NULL, "
      "duration_seconds INTEGER NOT NULL)");
  conn.exec("CREATE INDEX IF NOT EXISTS idx_correction_rows_journal ON correction_rows (journal_id)");
  // A change of category under way: its journal is here from its first
  // batch until its last. One that a kill interrupted is found here, and the
  // change run again extends it instead of starting another.
  // A deletion or its undo is here too, with what finishing it needs: the
  // period and the newest row it may take ("restore": putting rows back).
  conn.exec(
      "CREATE TABLE IF NOT EXISTS correction_pending (journal_id INTEGER PRIMARY KEY, "
      "action TEXT NOT NULL DEFAULT 'change', period_from TEXT, period_until TEXT, last_id INTEGER)");
}

Connection open_ready() {
  db::init_db();
  Connection conn;
  // The long work rewrites many pages: a larger page cache and reading the
  // file through a memory map spare it most of its read calls, and in
  // write-ahead mode NORMAL syncs at checkpoints rather than at each of its
  // many short commits (a crash may lose the last batches, whole, never
  // half of one: each batch and its undo record commit together).
  conn.exec("PRAGMA cache_size=-32768");
  conn.exec("PRAGMA mmap_size=536870912");
  conn.exec("PRAGMA synchronous=NORMAL");
  ensure_tables(conn);
  return conn;
}

std::string now_text() { return timestamp_text(system_clock().local_now()); }

// Forgets the records of this kind older than `kept`, in the transaction
// under way: their rows are left without a journal, for remove_orphans.
void supersede_older(Connection& conn, std::string_view kind, int64_t kept) {
  conn.prepare("DELETE FROM correction_journal WHERE kind = ? AND id < ?").bind_all(kind, kept).run();
  conn.prepare("DELETE FROM correction_pending WHERE journal_id NOT IN (SELECT id FROM correction_journal)").run();
}

// Folds the write-ahead log that a long correction grew back into the
// database and truncates it. A truncating checkpoint holds the write lock
// while it waits for readers, so it waits at most 50 ms (the tracker's
// writes must not wait longer); when readers are still there, the log is
// folded and shrunk at a later checkpoint.
void settle_wal(Connection& conn) {
  try {
    conn.exec("PRAGMA busy_timeout=50");
    conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const std::exception&) {
    // The change itself is committed; the log is settled another time.
  }
}

// Removes the rows of forgotten records, in batches as short as the
// others, then settles the write-ahead log. The forgotten records are found
// first, by seeking from one record's rows to the next through the index (a
// search for rows without a record would read every kept row, under the
// write lock); a record once forgotten never comes back.
void remove_orphans(Connection& conn) {
  std::vector<int64_t> forgotten;
  {
    auto next = conn.prepare("SELECT journal_id FROM correction_rows WHERE journal_id > ?1 ORDER BY journal_id LIMIT 1");
    auto known = conn.prepare("SELECT 1 FROM correction_journal WHERE id = ?1");
    int64_t after = std::numeric_limits<int64_t>::min();
    for (;;) {
      next.bind_all(after);
      if (!next.step()) break;
      after = next.integer(0);
      next.reset();
      known.bind_all(after);
      if (!known.step()) forgotten.push_back(after);
      known.reset();
    }
  }
  auto remove = conn.prepare(
      "DELETE FROM correction_rows WHERE rowid IN (SELECT rowid FROM correction_rows WHERE journal_id = ?1 LIMIT ?2)");
  for (const int64_t journal_id : forgotten) {
    bool more = true;
    while (more) {
      WriteTransaction tx(conn);
      const auto deadline = steady_clock::now() + BATCH_TIME;
      do {
        remove.bind_all(journal_id, CHUNK).run();
        more = conn.changes() == CHUNK;
      } while (more && steady_clock::now() < deadline);
      commit(tx);
      if (more) std::this_thread::sleep_for(PAUSE);
    }
  }
  settle_wal(conn);
}

std::optional<int64_t> pending_journal(Connection& conn, std::string_view kind) {
  auto s = conn.prepare(
      "SELECT j.id FROM correction_journal j JOIN correction_pending p ON p.journal_id = j.id "
      "WHERE j.kind = ? AND p.action = 'change' ORDER BY j.id DESC LIMIT 1");
  s.bind_all(kind);
  if (!s.step()) return std::nullopt;
  return s.integer(0);
}

int64_t start_journal(Connection& conn, std::string_view kind) {
  conn.prepare("INSERT INTO correction_journal (kind, created_at) VALUES (?, ?)").bind_all(kind, now_text()).run();
  return conn.last_id();
}

std::optional<int64_t> latest_journal(Connection& conn, std::string_view kind) {
  auto s = conn.prepare("SELECT id FROM correction_journal WHERE kind = ? ORDER BY id DESC LIMIT 1");
  s.bind_all(kind);
  if (!s.step()) return std::nullopt;
  return s.integer(0);
}

Segment read_segment(const Statement& s) {
  return Segment{s.integer(0), s.text(1), s.optional_text(2), s.text(3), s.text(4), s.integer(5)};
}

constexpr const char* SEGMENT_COLUMNS = "id, process_name, window_title, category, started_at, duration_seconds";

// Reads the period in (started_at, id) order, a chunk at a time, from where
// the last call stopped.
class PeriodCursor {
 public:
  explicit PeriodCursor(const Period& p) : period_(p), key_(p.from) {}

  // The next chunk; empty once the period is done.
  std::vector<Segment> next(Connection& conn) {
    std::vector<Segment> out;
    if (done_) return out;
    auto s = conn.prepare(std::string("SELECT ") + SEGMENT_COLUMNS +
                          " FROM activities INDEXED BY idx_activities_started_at "
                          "WHERE started_at >= ?1 AND started_at < ?2 AND (started_at > ?1 OR id > ?3) "
                          "ORDER BY started_at, id LIMIT ?4");
    s.bind_all(key_, period_.until, id_, CHUNK);
    while (s.step()) out.push_back(read_segment(s));
    if (static_cast<int64_t>(out.size()) < CHUNK) done_ = true;
    if (!out.empty()) {
      key_ = out.back().started_at;
      id_ = out.back().id;
    }
    return out;
  }
  bool done() const { return done_; }

 private:
  Period period_;
  std::string key_;
  int64_t id_ = std::numeric_limits<int64_t>::min();
  bool done_ = false;
};

Change totals_of_journal(Connection& conn, int64_t journal_id) {
  auto s = conn.prepare("SELECT COUNT(*), COALESCE(SUM(duration_seconds), 0) FROM correction_rows WHERE journal_id = ?");
  s.bind_all(journal_id);
  s.step();
  return Change{s.integer(0), s.integer(1)};
}

// Applies the decision to each segment the cursor gives, in batches; when
// journal_id is set, each change is recorded there in the same transaction.
Change change_categories(Connection& conn, PeriodCursor& cursor, const Decision& decide, int64_t journal_id) {
  Change total;
  auto update = conn.prepare("UPDATE activities SET category = ?1 WHERE id = ?2 AND category = ?3");
  // An undo of a category change needs only the row, both categories and
  // the duration: the program, title and start are left empty, which keeps
  // the journal of a change to every row small.
  auto record = conn.prepare(
      "INSERT INTO correction_rows (journal_id, activity_id, process_name, window_title, category, new_category, "
      "started_at, duration_seconds) VALUES (?, ?, '', NULL, ?, ?, '', ?)");
  while (!cursor.done()) {
    WriteTransaction tx(conn);
    const auto deadline = steady_clock::now() + BATCH_TIME;
    do {
      for (const Segment& s : cursor.next(conn)) {
        const std::optional<std::string> to = decide(s);
        if (!to || *to == s.category) continue;
        update.bind_all(*to, s.id, s.category).run();
        if (conn.changes() == 0) continue;  // changed by someone else meanwhile
        record.bind_all(journal_id, s.id, s.category, *to, s.duration_seconds).run();
        ++total.segments;
        total.seconds += s.duration_seconds;
      }
    } while (!cursor.done() && steady_clock::now() < deadline);
    commit(tx);
    if (!cursor.done()) std::this_thread::sleep_for(PAUSE);
  }
  return total;
}

}  // namespace

Period period_of(const json& first_day, const json& last_day) {
  const DayPeriod p = checked_period(first_day, last_day);
  // '~' sorts after every time of day that follows the date in a key, so the
  // last day needs no next day (there is none after 9999-12-31).
  return Period{date_key(p.first), date_key(p.last) + "~"};
}

json to_json(const Change& c) { return json{{"segments", c.segments}, {"seconds", c.seconds}}; }

json to_json(const Segment& s) {
  return json{{"id", s.id},
              {"process_name", s.process_name},
              {"window_title", s.window_title ? json(*s.window_title) : json(nullptr)},
              {"category", s.category},
              {"started_at", s.started_at},
              {"duration_seconds", s.duration_seconds}};
}

Decision reapply_rules(std::shared_ptr<const classifier::Classifier> rules, std::optional<std::string> only_program) {
  if (only_program) only_program = text::to_lower(trim(*only_program));
  // Most segments share their program and title with many others.
  auto seen = std::make_shared<std::unordered_map<std::string, std::string>>();
  return [rules, only_program, seen](const Segment& s) -> std::optional<std::string> {
    if (only_program && text::to_lower(s.process_name) != *only_program) return std::nullopt;
    std::string key = s.process_name;
    key.push_back('\0');
    key += s.window_title.value_or("");
    if (const auto it = seen->find(key); it != seen->end()) return it->second;
    if (seen->size() > 200'000) seen->clear();
    std::string category = rules->category(s.process_name, s.window_title.value_or(""));
    seen->emplace(std::move(key), category);
    return category;
  };
}

Decision set_matching(const std::string& program, const std::string& title_text, const std::string& category) {
  const std::string wanted_program = text::to_lower(trim(program));
  const std::string wanted_text = text::to_lower(title_text);
  return [=](const Segment& s) -> std::optional<std::string> {
    if (!wanted_program.empty() && text::to_lower(s.process_name) != wanted_program) return std::nullopt;
    if (!wanted_text.empty() && text::to_lower(s.window_title.value_or("")).find(wanted_text) == std::string::npos)
      return std::nullopt;
    return category;
  };
}

Change preview(const Period& period, const Decision& decide) {
  Connection conn = open_ready();
  PeriodCursor cursor(period);
  Change total;
  while (!cursor.done()) {
    for (const Segment& s : cursor.next(conn)) {
      const auto to = decide(s);
      if (!to || *to == s.category) continue;
      ++total.segments;
      total.seconds += s.duration_seconds;
    }
  }
  return total;
}

Change apply(const Period& period, const Decision& decide) {
  std::lock_guard lock(work_mutex);
  Connection conn = open_ready();
  // A change that a kill interrupted is extended by this one, so a single
  // undo gives back everything both changed; else a record of its own.
  std::optional<int64_t> journal_id = pending_journal(conn, CATEGORY_CHANGE);
  if (!journal_id) {
    WriteTransaction tx(conn);
    journal_id = start_journal(conn, CATEGORY_CHANGE);
    conn.prepare("INSERT INTO correction_pending (journal_id) VALUES (?)").bind_all(*journal_id).run();
    commit(tx);
  }
  PeriodCursor cursor(period);
  const Change total = change_categories(conn, cursor, decide, *journal_id);
  {
    // Done: the earlier record gives way to this one, or, when nothing
    // changed at all, this one goes and the earlier undo stays on offer.
    WriteTransaction tx(conn);
    conn.prepare("DELETE FROM correction_pending WHERE journal_id = ?").bind_all(*journal_id).run();
    // Whether the record holds any row at all (not how many: counting a
    // large one would hold the write lock for long).
    auto any = conn.prepare("SELECT EXISTS (SELECT 1 FROM correction_rows WHERE journal_id = ?)");
    any.bind_all(*journal_id);
    any.step();
    const bool empty = any.integer(0) == 0;
    any.reset();
    if (empty) {
      conn.prepare("DELETE FROM correction_journal WHERE id = ?").bind_all(*journal_id).run();
    } else {
      supersede_older(conn, CATEGORY_CHANGE, *journal_id);
    }
    commit(tx);
  }
  remove_orphans(conn);
  return total;
}

std::optional<Change> set_segment_category(int64_t id, const std::string& category) {
  std::lock_guard lock(work_mutex);
  Connection conn = open_ready();
  std::optional<Segment> found;
  {
    auto s = conn.prepare(std::string("SELECT ") + SEGMENT_COLUMNS + " FROM activities WHERE id = ?");
    s.bind_all(id);
    if (s.step()) found = read_segment(s);
  }
  if (!found) return std::nullopt;
  if (found->category == category) return Change{};
  WriteTransaction tx(conn);
  // An interrupted change stays on offer for undo, extended by this one.
  const std::optional<int64_t> pending = pending_journal(conn, CATEGORY_CHANGE);
  const int64_t journal_id = pending ? *pending : start_journal(conn, CATEGORY_CHANGE);
  if (!pending) supersede_older(conn, CATEGORY_CHANGE, journal_id);
  conn.prepare("UPDATE activities SET category = ? WHERE id = ?").bind_all(category, id).run();
  conn.prepare(
          "INSERT INTO correction_rows (journal_id, activity_id, process_name, window_title, category, "
          "new_category, started_at, duration_seconds) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
      .bind_all(journal_id, id, found->process_name, found->window_title, found->category, category,
                found->started_at, found->duration_seconds)
      .run();
  commit(tx);
  remove_orphans(conn);
  return Change{1, found->duration_seconds};
}

Change undo_category_change() {
  std::lock_guard lock(work_mutex);
  Connection conn = open_ready();
  const auto journal_id = latest_journal(conn, CATEGORY_CHANGE);
  if (!journal_id) return {};
  Change total;
  auto read = conn.prepare(
      "SELECT rowid, activity_id, category, new_category, duration_seconds FROM correction_rows "
      "WHERE journal_id = ?1 AND rowid > ?2 ORDER BY rowid LIMIT ?3");
  auto restore = conn.prepare("UPDATE activities SET category = ?1 WHERE id = ?2 AND category = ?3");
  auto forget = conn.prepare("DELETE FROM correction_rows WHERE journal_id = ?1 AND rowid <= ?2");
  int64_t after = 0;
  bool done = false;
  while (!done) {
    WriteTransaction tx(conn);
    const auto deadline = steady_clock::now() + BATCH_TIME;
    do {
      struct Row {
        int64_t activity_id;
        std::string old_category, new_category;
        int64_t seconds;
      };
      std::vector<Row> rows;
      read.bind_all(*journal_id, after, CHUNK);
      while (read.step()) {
        after = read.integer(0);
        rows.push_back({read.integer(1), read.text(2), read.text(3), read.integer(4)});
      }
      done = static_cast<int64_t>(rows.size()) < CHUNK;
      for (const Row& r : rows) {
        restore.bind_all(r.old_category, r.activity_id, r.new_category).run();
        if (conn.changes() == 0) continue;  // changed again since: left as it is now
        ++total.segments;
        total.seconds += r.seconds;
      }
    } while (!done && steady_clock::now() < deadline);
    // What is restored leaves the record in the same transaction, and the
    // record itself with its last rows: a kill never leaves an offer to
    // undo what is undone already.
    forget.bind_all(*journal_id, after).run();
    if (done) {
      conn.prepare("DELETE FROM correction_journal WHERE id = ?").bind_all(*journal_id).run();
      conn.prepare("DELETE FROM correction_pending WHERE journal_id = ?").bind_all(*journal_id).run();
    }
    commit(tx);
    if (!done) std::this_thread::sleep_for(PAUSE);
  }
  remove_orphans(conn);
  return total;
}

namespace {

// Moves the period's rows up to last_id into the journal, in batches that
// each keep the write lock at most BATCH_TIME: the tracker's writes never
// wait long, and a batch is whole or not there. Rows the tracker writes
// meanwhile (newer ids) stay.
Change delete_in_batches(Connection& conn, int64_t journal_id, const Period& period, int64_t last_id) {
  constexpr int64_t ROWS = 256;  // rows per statement
  auto keep = conn.prepare(
      "INSERT INTO correction_rows (journal_id, activity_id, process_name, window_title, category, new_category, "
      "started_at, duration_seconds) SELECT ?1, id, process_name, window_title, category, NULL, started_at, "
      "duration_seconds FROM activities INDEXED BY idx_activities_started_at "
      "WHERE started_at >= ?2 AND started_at < ?3 AND id <= ?4 LIMIT ?5");
  auto remove = conn.prepare(
      "DELETE FROM activities WHERE id IN (SELECT activity_id FROM correction_rows WHERE journal_id = ?1 "
      "AND rowid > ?2)");
  auto newest = conn.prepare("SELECT ifnull(MAX(rowid), 0) FROM correction_rows");
  bool done = false;
  while (!done) {
    WriteTransaction tx(conn);
    const auto deadline = steady_clock::now() + BATCH_TIME;
    do {
      newest.step();
      const int64_t before = newest.integer(0);
      newest.reset();
      keep.bind_all(journal_id, period.from, period.until, last_id, ROWS).run();
      done = conn.changes() < ROWS;
      remove.bind_all(journal_id, before).run();
    } while (!done && steady_clock::now() < deadline);
    if (done) conn.prepare("DELETE FROM correction_pending WHERE journal_id = ?").bind_all(journal_id).run();
    commit(tx);
    if (!done) std::this_thread::sleep_for(PAUSE);
  }
  return totals_of_journal(conn, journal_id);
}

// Puts the journal's rows back under their own ids, in batches; the rows put
// back leave the journal in the same transaction, and the journal itself
// with its last ones.
void restore_in_batches(Connection& conn, int64_t journal_id) {
  constexpr int64_t ROWS = 256;  // rows per statement
  auto read = conn.prepare("SELECT MAX(rowid), COUNT(*) FROM (SELECT rowid FROM correction_rows "
                           "WHERE journal_id = ?1 ORDER BY rowid LIMIT ?2)");
  // Row ids are never handed out twice (AUTOINCREMENT), so each segment
  // returns under its own id.
  auto put_back = conn.prepare(
      "INSERT OR IGNORE INTO activities (id, process_name, window_title, category, started_at, duration_seconds) "
      "SELECT activity_id, process_name, window_title, category, started_at, duration_seconds "
      "FROM correction_rows WHERE journal_id = ?1 AND rowid <= ?2");
  auto forget = conn.prepare("DELETE FROM correction_rows WHERE journal_id = ?1 AND rowid <= ?2");
  bool done = false;
  while (!done) {
    WriteTransaction tx(conn);
    const auto deadline = steady_clock::now() + BATCH_TIME;
    do {
      read.bind_all(journal_id, ROWS);
      read.step();
      const std::optional<int64_t> up_to = read.optional_integer(0);
      done = read.integer(1) < ROWS;
      read.reset();
      if (up_to) {
        put_back.bind_all(journal_id, *up_to).run();
        forget.bind_all(journal_id, *up_to).run();
      }
    } while (!done && steady_clock::now() < deadline);
    if (done) {
      conn.prepare("DELETE FROM correction_journal WHERE id = ?").bind_all(journal_id).run();
      conn.prepare("DELETE FROM correction_pending WHERE journal_id = ?").bind_all(journal_id).run();
    }
    commit(tx);
    if (!done) std::this_thread::sleep_for(PAUSE);
  }
}

// Takes an import's rows out of the activities, and forgets the import, in
// batches: an import that did not finish, or one undone.
void take_back_import(Connection& conn, int64_t journal_id) {
  constexpr int64_t ROWS = 256;  // rows per statement
  auto read = conn.prepare("SELECT MAX(rowid), COUNT(*) FROM (SELECT rowid FROM correction_rows "
                           "WHERE journal_id = ?1 ORDER BY rowid LIMIT ?2)");
  auto remove = conn.prepare(
      "DELETE FROM activities WHERE id IN (SELECT activity_id FROM correction_rows WHERE journal_id = ?1 "
      "AND rowid <= ?2)");
  auto forget = conn.prepare("DELETE FROM correction_rows WHERE journal_id = ?1 AND rowid <= ?2");
  bool done = false;
  while (!done) {
    WriteTransaction tx(conn);
    const auto deadline = steady_clock::now() + BATCH_TIME;
    do {
      read.bind_all(journal_id, ROWS);
      read.step();
      const std::optional<int64_t> up_to = read.optional_integer(0);
      done = read.integer(1) < ROWS;
      read.reset();
      if (up_to) {
        remove.bind_all(journal_id, *up_to).run();
        forget.bind_all(journal_id, *up_to).run();
      }
    } while (!done && steady_clock::now() < deadline);
    if (done) {
      conn.prepare("DELETE FROM correction_journal WHERE id = ?").bind_all(journal_id).run();
      conn.prepare("DELETE FROM correction_pending WHERE journal_id = ?").bind_all(journal_id).run();
    }
    commit(tx);
    if (!done) std::this_thread::sleep_for(PAUSE);
  }
}

// Finishes a deletion or an undo of one that a kill interrupted, so the
// user sees each whole or not at all; an import that a kill interrupted (or
// its undo) is taken back whole. The caller holds work_mutex.
void finish_pending(Connection& conn) {
  struct Pending {
    int64_t journal_id;
    std::string action;
    Period period;
    int64_t last_id;
  };
  std::vector<Pending> pending;
  {
    auto s = conn.prepare(
        "SELECT journal_id, action, ifnull(period_from, ''), ifnull(period_until, ''), ifnull(last_id, 0) "
        "FROM correction_pending WHERE action IN ('delete', 'restore', 'import', 'unimport') ORDER BY journal_id");
    while (s.step()) pending.push_back({s.integer(0), s.text(1), Period{s.text(2), s.text(3)}, s.integer(4)});
  }
  for (const Pending& p : pending) {
    if (p.action == "delete") {
      delete_in_batches(conn, p.journal_id, p.period, p.last_id);
    } else if (p.action == "import" || p.action == "unimport") {
      take_back_import(conn, p.journal_id);
    } else {
      restore_in_batches(conn, p.journal_id);
    }
  }
}

}  // namespace

void finish_interrupted() {
  std::lock_guard lock(work_mutex);
  Connection conn = open_ready();
  finish_pending(conn);
}

Change delete_segment(int64_t id) {
  std::lock_guard lock(work_mutex);
  Connection conn = open_ready();
  finish_pending(conn);
  WriteTransaction tx(conn);
  {
    auto probe = conn.prepare("SELECT 1 FROM activities WHERE id = ?");
    probe.bind_all(id);
    if (!probe.step()) return {};
  }
  const int64_t journal_id = start_journal(conn, DELETION);
  conn.prepare(
          "INSERT INTO correction_rows (journal_id, activity_id, process_name, window_title, category, "
          "new_category, started_at, duration_seconds) SELECT ?, id, process_name, window_title, category, NULL, "
          "started_at, duration_seconds FROM activities WHERE id = ?")
      .bind_all(journal_id, id)
      .run();
  conn.prepare("DELETE FROM activities WHERE id = ?").bind_all(id).run();
  supersede_older(conn, DELETION, journal_id);
  const Change total = totals_of_journal(conn, journal_id);
  commit(tx);
  remove_orphans(conn);
  return total;
}

Change delete_period(const Period& period) {
  std::lock_guard lock(work_mutex);
  Connection conn = open_ready();
  finish_pending(conn);
  int64_t journal_id = 0;
  int64_t last_id = 0;
  {
    WriteTransaction tx(conn);
    {
      // Statements end before the commit: one left open would keep a read
      // of an older state, which a later write of this connection cannot use.
      auto probe = conn.prepare("SELECT 1 FROM activities WHERE started_at >= ? AND started_at < ? LIMIT 1");
      probe.bind_all(period.from, period.until);
      if (!probe.step()) return {};
      auto newest = conn.prepare("SELECT MAX(id) FROM activities");
      newest.step();
      last_id = newest.integer(0);
    }
    journal_id = start_journal(conn, DELETION);
    // The earlier deletion's undo gives way once this one is recorded.
    supersede_older(conn, DELETION, journal_id);
    conn.prepare(
            "INSERT INTO correction_pending (journal_id, action, period_from, period_until, last_id) "
            "VALUES (?, 'delete', ?, ?, ?)")
        .bind_all(journal_id, period.from, period.until, last_id)
        .run();
    commit(tx);
  }
  const Change total = delete_in_batches(conn, journal_id, period, last_id);
  remove_orphans(conn);
  return total;
}

Change undo_deletion() {
  std::lock_guard lock(work_mutex);
  Connection conn = open_ready();
  finish_pending(conn);
  const auto journal_id = latest_journal(conn, DELETION);
  if (!journal_id) return {};
  const Change total = totals_of_journal(conn, *journal_id);
  {
    WriteTransaction tx(conn);
    conn.prepare("INSERT OR REPLACE INTO correction_pending (journal_id, action) VALUES (?, 'restore')")
        .bind_all(*journal_id)
        .run();
    commit(tx);
  }
  restore_in_batches(conn, *journal_id);
  settle_wal(conn);
  return total;
}

json undo_state() {
  Connection conn = open_ready();
  json out = json::object();
  for (const auto& [key, kind] : {std::pair{"category_change", CATEGORY_CHANGE}, std::pair{"deletion", DELETION},
                                  std::pair{"import", IMPORT}}) {
    const auto id = latest_journal(conn, kind);
    if (!id) {
      out[key] = nullptr;
      continue;
    }
    auto s = conn.prepare("SELECT created_at FROM correction_journal WHERE id = ?");
    s.bind_all(*id);
    const std::string created_at = s.step() ? s.text(0) : std::string();
    const Change left = totals_of_journal(conn, *id);
    if (left.segments == 0) {
      out[key] = nullptr;  // nothing that an undo would give back
      continue;
    }
    json entry = to_json(left);
    entry["created_at"] = created_at;
    out[key] = entry;
  }
  return out;
}

std::vector<Segment> segments(const Period& period, int64_t limit, int64_t offset) {
  Connection conn = open_ready();
  auto s = conn.prepare(std::string("SELECT ") + SEGMENT_COLUMNS +
                        " FROM activities WHERE started_at >= ? AND started_at < ? "
                        "ORDER BY started_at DESC, id DESC LIMIT ? OFFSET ?");
  s.bind_all(period.from, period.until, limit, std::max<int64_t>(offset, 0));
  std::vector<Segment> out;
  while (s.step()) out.push_back(read_segment(s));
  return out;
}

Change period_size(const Period& period) {
  Connection conn = open_ready();
  auto s = conn.prepare(
      "SELECT COUNT(*), COALESCE(SUM(duration_seconds), 0) FROM activities WHERE started_at >= ? AND started_at < ?");
  s.bind_all(period.from, period.until);
  s.step();
  return Change{s.integer(0), s.integer(1)};
}

std::vector<ProgramTime> unclassified(const Period& period, const classifier::Classifier& rules) {
  Connection conn = open_ready();
  auto s = conn.prepare(
      "SELECT process_name, SUM(duration_seconds), COUNT(*) FROM activities "
      "WHERE started_at >= ? AND started_at < ? GROUP BY process_name");
  s.bind_all(period.from, period.until);
  // Names that differ only in case share one rule, and so one entry.
  std::unordered_map<std::string, ProgramTime> by_rule;
  while (s.step()) {
    const std::string name = s.text(0);
    if (name.empty() || name == core::UNKNOWN_PROCESS || rules.has_program_rule(name)) continue;
    ProgramTime& p = by_rule[text::to_lower(name)];
    if (p.process_name.empty()) p.process_name = name;
    p.seconds += s.integer(1);
    p.segments += s.integer(2);
  }
  std::vector<ProgramTime> out;
  for (auto& [_, p] : by_rule) out.push_back(std::move(p));
  std::sort(out.begin(), out.end(), [](const ProgramTime& a, const ProgramTime& b) {
    return a.seconds != b.seconds ? a.seconds > b.seconds : a.process_name < b.process_name;
  });
  return out;
}

// --- Imported history ------------------------------------------------------

struct Import::State {
  std::unique_lock<std::mutex> lock{work_mutex};
  Connection conn = open_ready();
  int64_t journal_id = 0;
  std::vector<NewRow> batch;
  Change total;
  bool finished = false;
};

Import::Import() : s_(std::make_unique<State>()) {
  finish_pending(s_->conn);
  WriteTransaction tx(s_->conn);
  s_->journal_id = start_journal(s_->conn, IMPORT);
  s_->conn.prepare("INSERT INTO correction_pending (journal_id, action) VALUES (?, 'import')")
      .bind_all(s_->journal_id)
      .run();
  commit(tx);
}

Import::~Import() {
  if (s_->finished) return;
  try {
    take_back_import(s_->conn, s_->journal_id);
  } catch (...) {
    // Left pending: the next start (or correction) takes it back.
  }
}

void Import::add(NewRow row) {
  s_->batch.push_back(std::move(row));
  if (s_->batch.size() >= 256) write_batch();
}

void Import::write_batch() {
  if (s_->batch.empty()) return;
  Connection& conn = s_->conn;
  WriteTransaction tx(conn);
  auto insert = conn.prepare(
      "INSERT INTO activities (process_name, window_title, category, started_at, duration_seconds) "
      "VALUES (?, ?, ?, ?, ?)");
  // The record names each row by its id, with its length for the undo's
  // size; the texts stay only in the activities (an import can be large).
  auto keep = conn.prepare(
      "INSERT INTO correction_rows (journal_id, activity_id, process_name, window_title, category, new_category, "
      "started_at, duration_seconds) VALUES (?, last_insert_rowid(), '', NULL, '', NULL, ?, ?)");
  for (const NewRow& r : s_->batch) {
    insert.bind_all(r.process_name, r.window_title, r.category, r.started_at, r.duration_seconds).run();
    insert.reset();
    keep.bind_all(s_->journal_id, r.started_at, r.duration_seconds).run();
    keep.reset();
    s_->total.segments += 1;
    s_->total.seconds += r.duration_seconds;
  }
  commit(tx);
  s_->batch.clear();
  // The tracker's writes come between the batches.
  std::this_thread::sleep_for(PAUSE);
}

Change Import::finish() {
  write_batch();
  WriteTransaction tx(s_->conn);
  s_->conn.prepare("DELETE FROM correction_pending WHERE journal_id = ?").bind_all(s_->journal_id).run();
  // The earlier import stays as it is, but only this one can be undone now.
  supersede_older(s_->conn, IMPORT, s_->journal_id);
  commit(tx);
  s_->finished = true;
  remove_orphans(s_->conn);
  return s_->total;
}

Change undo_import() {
  std::lock_guard lock(work_mutex);
  Connection conn = open_ready();
  finish_pending(conn);
  const auto journal_id = latest_journal(conn, IMPORT);
  if (!journal_id) return {};
  const Change total = totals_of_journal(conn, *journal_id);
  {
    WriteTransaction tx(conn);
    conn.prepare("INSERT OR REPLACE INTO correction_pending (journal_id, action) VALUES (?, 'unimport')")
        .bind_all(*journal_id)
        .run();
    commit(tx);
  }
  take_back_import(conn, *journal_id);
  settle_wal(conn);
  return total;
}

}  // namespace orvanta::corrections
