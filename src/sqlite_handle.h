// A small RAII layer over the SQLite C interface for the long corrections of
// orvanta.db: connections whose busy wait retries every millisecond, prepared
// statements with positional parameters, and write transactions that roll
// back when left by an exception.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "db.h"

namespace orvanta::sqlite_handle {

using std::int64_t;

[[noreturn]] inline void fail(sqlite3* conn, std::string_view what) {
  std::string msg = "orvanta.db: ";
  msg += what;
  if (conn) {
    msg += ": ";
    msg += sqlite3_errmsg(conn);
  }
  throw std::runtime_error(msg);
}

class Statement {
 public:
  Statement(sqlite3* conn, std::string_view sql) : conn_(conn) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(conn, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      fail(conn, "prepare");
    }
    stmt_.reset(raw);
  }
  template <typename... Values>
  Statement& bind_all(const Values&... values) {
    sqlite3_reset(stmt_.get());
    int index = 0;
    (bind(++index, values), ...);
    return *this;
  }
  bool step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(conn_, "step");
  }
  void run() {
    while (step()) {
    }
  }
  // Starts the statement again with no values bound.
  void reset() {
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
  }
  // A column's text, valid until the next step; empty for NULL.
  std::string_view text_view(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), col));
    if (!p) return {};
    return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), col))};
  }
  std::string text(int col) const { return std::string(text_view(col)); }
  std::optional<std::string> optional_text(int col) const {
    if (sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL) return std::nullopt;
    return text(col);
  }
  int64_t integer(int col) const { return sqlite3_column_int64(stmt_.get(), col); }
  std::optional<int64_t> optional_integer(int col) const {
    if (sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL) return std::nullopt;
    return integer(col);
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail(conn_, "bind");
  }
  void bind(int i, std::string_view v) {
    check(sqlite3_bind_text(stmt_.get(), i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  void bind(int i, const std::string& v) { bind(i, std::string_view(v)); }
  void bind(int i, const char* v) { bind(i, std::string_view(v)); }
  void bind(int i, int64_t v) { check(sqlite3_bind_int64(stmt_.get(), i, v)); }
  void bind(int i, const std::optional<std::string>& v) {
    if (v) {
      bind(i, *v);
    } else {
      check(sqlite3_bind_null(stmt_.get(), i));
    }
  }
  struct Finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  sqlite3* conn_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// A writer that finds the database locked retries every millisecond (up to
// five seconds): short transactions of the other side then cost it at most
// their own length, not SQLite's growing back-off.
inline int retry_every_millisecond(void*, int attempts) {
  if (attempts >= 5000) return 0;
  sqlite3_sleep(1);
  return 1;
}

class Connection {
 public:
  Connection() {
    const auto path = db::DB_PATH().u8string();
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(reinterpret_cast<const char*>(path.c_str()), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    conn_.reset(raw);
    if (rc != SQLITE_OK) fail(raw, "open");
    sqlite3_busy_handler(raw, retry_every_millisecond, nullptr);
  }
  Statement prepare(std::string_view sql) { return Statement(conn_.get(), sql); }
  void exec(const char* sql) {
    if (sqlite3_exec(conn_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(conn_.get(), sql);
  }
  int64_t changes() const { return sqlite3_changes64(conn_.get()); }
  int64_t last_id() const { return sqlite3_last_insert_rowid(conn_.get()); }
  sqlite3* raw() const { return conn_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* c) const { sqlite3_close_v2(c); }
  };
  std::unique_ptr<sqlite3, Closer> conn_;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when left by an exception.
class WriteTransaction {
 public:
  explicit WriteTransaction(Connection& c) : conn_(c) { conn_.exec("BEGIN IMMEDIATE"); }
  ~WriteTransaction() {
    if (open_) sqlite3_exec(conn_.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void commit() {
    conn_.exec("COMMIT");
    open_ = false;
  }

 private:
  Connection& conn_;
  bool open_ = true;
};

}  // namespace orvanta::sqlite_handle
