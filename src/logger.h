// The error log: orvanta.log in the data directory, records of level ERROR,
// "2026-12-15 09:05:03,007 [ERROR] core: <message>" then the failure's details,
// and the rare one-line notice of level INFO (earlier data moved at start).
#pragma once

#include <string>
#include <string_view>

#include "common.h"

namespace orvanta::logger {

struct Logger {
  std::string name;
  // Writes a record for the exception being handled (call inside a catch
  // block): the message line, then the exception's kind and text.
  void exception(std::string_view message) const;
  // Writes a record whose details are given as text.
  void error(std::string_view message, std::string_view details) const;
  // Writes a one-line record of level INFO.
  void info(std::string_view message) const;
};

// One record as it appears in the file: "YYYY-MM-DD HH:MM:SS,mmm [ERROR]
// name: message", a line break, then the details ending in a line break.
std::string format_record(const LocalDateTime& when, std::string_view name, std::string_view message,
                          std::string_view details);

// Opens (creating) the log file for appending, or reopens it when the data
// directory moved; throws std::runtime_error with a clear reason when it
// cannot be opened, e.g. in an unwritable data directory. Writing a record
// opens the file too when nothing has yet; a record that cannot reach the
// file goes to standard error instead, so logging never throws.
void open_log();
// Start-up of every program: prepares the data directory (moving earlier
// data into it, paths::prepare_data_dir), opens the log there and writes one
// line when data was moved. Throws std::runtime_error like open_log.
void open_log_at_start();
// The process-wide logger of that name; the same object on every call.
const Logger& get_logger(std::string_view name);

}  // namespace orvanta::logger
