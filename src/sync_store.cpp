#include "sync_store.h"

#include <unordered_set>

#include "sqlite_handle.h"

namespace orvanta::sync::store {

namespace {

using sqlite_handle::Connection;
using sqlite_handle::WriteTransaction;

// Segments queued per transaction when sharing starts, and set per
// transaction when a file is taken.
constexpr std::int64_t QUEUE_BATCH = 5000;
constexpr std::size_t APPLY_BATCH = 1000;

void bump_generation(Connection& conn) {
  conn.exec(
      "INSERT INTO sync_meta (key, value) VALUES ('peer_generation', 1) "
      "ON CONFLICT (key) DO UPDATE SET value = value + 1");
}

}  // namespace

void start_outbox() {
  Connection conn;
  std::int64_t queued_upto = 0;
  {
    WriteTransaction tx(conn);
    auto newest = conn.prepare("SELECT COALESCE(MAX(id), 0) FROM activities");
    newest.step();
    queued_upto = newest.integer(0);
    conn.exec("CREATE TRIGGER IF NOT EXISTS sync_outbox_insert AFTER INSERT ON activities "
              "BEGIN INSERT INTO sync_outbox (segment) VALUES (NEW.id); END");
    conn.exec("CREATE TRIGGER IF NOT EXISTS sync_outbox_update AFTER UPDATE ON activities "
              "BEGIN INSERT INTO sync_outbox (segment) VALUES (NEW.id); END");
    conn.exec("CREATE TRIGGER IF NOT EXISTS sync_outbox_delete AFTER DELETE ON activities "
              "BEGIN INSERT INTO sync_outbox (segment) VALUES (OLD.id); END");
    tx.commit();
  }
  // Rows there before the triggers, in id order; later rows the triggers catch.
  auto queue = conn.prepare(
      "INSERT INTO sync_outbox (segment) SELECT id FROM activities WHERE id > ? AND id <= ? ORDER BY id LIMIT ?");
  auto last = conn.prepare("SELECT COALESCE(MAX(id), 0) FROM (SELECT id FROM activities WHERE id > ? AND id <= ? "
                           "ORDER BY id LIMIT ?)");
  for (std::int64_t after = 0; after < queued_upto;) {
    WriteTransaction tx(conn);
    last.bind_all(after, queued_upto, QUEUE_BATCH);
    last.step();
    const std::int64_t next = last.integer(0);
    queue.bind_all(after, queued_upto, QUEUE_BATCH);
    queue.run();
    tx.commit();
    if (next <= after) break;
    after = next;
  }
}

void stop_outbox() {
  Connection conn;
  WriteTransaction tx(conn);
  conn.exec("DROP TRIGGER IF EXISTS sync_outbox_insert");
  conn.exec("DROP TRIGGER IF EXISTS sync_outbox_update");
  conn.exec("DROP TRIGGER IF EXISTS sync_outbox_delete");
  conn.exec("DELETE FROM sync_outbox");
  conn.exec("DELETE FROM sync_written WHERE done = 0");
  tx.commit();
}

std::int64_t outbox_size() {
  Connection conn;
  auto count = conn.prepare("SELECT COUNT(*) FROM sync_outbox");
  count.step();
  return count.integer(0);
}

bool outbox_running() {
  Connection conn;
  auto count = conn.prepare(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
      "('sync_outbox_insert', 'sync_outbox_update', 'sync_outbox_delete')");
  count.step();
  return count.integer(0) == 3;
}

Pending take_pending(std::size_t max, bool titles) {
  Connection conn;
  Pending pending;
  std::vector<std::int64_t> order;
  std::unordered_set<std::int64_t> seen;
  {
    auto queued = conn.prepare("SELECT seq, segment FROM sync_outbox ORDER BY seq");
    while (queued.step()) {
      const std::int64_t segment = queued.integer(1);
      if (!seen.count(segment)) {
        if (seen.size() == max) break;
        seen.insert(segment);
        order.push_back(segment);
      }
      pending.upto = queued.integer(0);
    }
  }
  auto row = conn.prepare(
      "SELECT process_name, window_title, category, started_at, duration_seconds FROM activities WHERE id = ?");
  for (const std::int64_t segment : order) {
    Change change{segment, std::nullopt};
    row.bind_all(segment);
    if (row.step()) {
      change.put = Put{row.text(0), titles ? row.optional_text(1) : std::nullopt, row.text(2), row.text(3),
                       row.integer(4)};
    }
    pending.changes.push_back(std::move(change));
  }
  return pending;
}

std::map<std::int64_t, Written> written_files() {
  Connection conn;
  std::map<std::int64_t, Written> files;
  auto rows = conn.prepare("SELECT seq, mac, size, done FROM sync_written");
  while (rows.step()) files[rows.integer(0)] = {rows.text(1), rows.integer(2), rows.integer(3) != 0};
  return files;
}

void record_intent(std::int64_t seq, const std::string& mac, std::int64_t size, std::int64_t outbox_upto) {
  Connection conn;
  auto insert = conn.prepare(
      "INSERT OR REPLACE INTO sync_written (seq, mac, size, outbox_upto, done) VALUES (?, ?, ?, ?, 0)");
  insert.bind_all(seq, mac, size, outbox_upto);
  insert.run();
}

void record_written(std::int64_t seq) {
  Connection conn;
  WriteTransaction tx(conn);
  auto done = conn.prepare(
      "DELETE FROM sync_outbox WHERE seq <= (SELECT outbox_upto FROM sync_written WHERE seq = ?1)");
  done.bind_all(seq);
  done.run();
  auto mark = conn.prepare("UPDATE sync_written SET done = 1 WHERE seq = ?");
  mark.bind_all(seq);
  mark.run();
  tx.commit();
}

void forget_intent(std::int64_t seq) {
  Connection conn;
  auto forget = conn.prepare("DELETE FROM sync_written WHERE seq = ? AND done = 0");
  forget.bind_all(seq);
  forget.run();
}

std::map<std::int64_t, Applied> applied_files(const std::string& device) {
  Connection conn;
  std::map<std::int64_t, Applied> files;
  auto rows = conn.prepare("SELECT seq, mac, size FROM peer_files WHERE device = ?");
  rows.bind_all(device);
  while (rows.step()) files[rows.integer(0)] = {rows.text(1), rows.integer(2)};
  return files;
}

void apply(const ChangeFile& file, const std::string& mac, std::int64_t size, const std::string& received_at) {
  Connection conn;
  auto set = conn.prepare(
      "INSERT INTO peer_activities (device, segment, version, deleted, process_name, window_title, category, "
      "started_at, duration_seconds) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
      "ON CONFLICT (device, segment) DO UPDATE SET version = excluded.version, deleted = excluded.deleted, "
      "process_name = excluded.process_name, window_title = excluded.window_title, category = excluded.category, "
      "started_at = excluded.started_at, duration_seconds = excluded.duration_seconds "
      "WHERE excluded.version >= peer_activities.version");
  // Short transactions beside the tracker's writes; the file counts as taken
  // with its last one. Cut short, it is taken again: setting a segment twice
  // to the same version changes nothing.
  std::optional<WriteTransaction> tx;
  std::size_t in_transaction = 0;
  for (const Change& c : file.changes) {
    if (!tx) tx.emplace(conn);
    if (++in_transaction == APPLY_BATCH) {
      tx->commit();
      tx.reset();
      tx.emplace(conn);
      in_transaction = 1;
    }
    if (c.put) {
      set.bind_all(file.device, c.segment, file.seq, std::int64_t{0}, c.put->process_name, c.put->window_title,
                   c.put->category, c.put->started_at, c.put->duration_seconds);
    } else {
      set.bind_all(file.device, c.segment, file.seq, std::int64_t{1}, "", std::optional<std::string>(), "", "",
                   std::int64_t{0});
    }
    set.run();
  }
  if (!tx) tx.emplace(conn);
  auto taken = conn.prepare(
      "INSERT OR REPLACE INTO peer_files (device, seq, mac, size, received_at) VALUES (?, ?, ?, ?, ?)");
  taken.bind_all(file.device, file.seq, mac, size, received_at);
  taken.run();
  bump_generation(conn);
  tx->commit();
}

void remember_device(const Manifest& m) {
  Connection conn;
  auto keep = conn.prepare(
      "INSERT INTO peer_devices (device, name, last_seq, made_at) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT (device) DO UPDATE SET name = ?2, last_seq = ?3, made_at = ?4 "
      "WHERE name != ?2 OR last_seq != ?3 OR made_at != ?4");
  keep.bind_all(m.device, m.name, m.last_seq, m.made_at);
  keep.run();
}

std::vector<PeerDevice> peer_devices() {
  Connection conn;
  std::map<std::string, PeerDevice> devices;
  auto named = conn.prepare("SELECT device, name FROM peer_devices");
  while (named.step()) devices[named.text(0)] = {named.text(0), named.text(1), 0, std::nullopt, 0};
  auto files = conn.prepare("SELECT device, COUNT(*), MAX(received_at) FROM peer_files GROUP BY device");
  while (files.step()) {
    PeerDevice& d = devices[files.text(0)];
    d.id = files.text(0);
    d.files = files.integer(1);
    d.last_received = files.optional_text(2);
  }
  auto rows = conn.prepare("SELECT device, COUNT(*) FROM peer_activities WHERE deleted = 0 GROUP BY device");
  while (rows.step()) {
    PeerDevice& d = devices[rows.text(0)];
    d.id = rows.text(0);
    d.segments = rows.integer(1);
  }
  std::vector<PeerDevice> out;
  for (auto& [id, d] : devices) out.push_back(std::move(d));
  return out;
}

std::int64_t peer_generation() {
  Connection conn;
  auto value = conn.prepare("SELECT value FROM sync_meta WHERE key = 'peer_generation'");
  return value.step() ? value.integer(0) : 0;
}

}  // namespace orvanta::sync::store
