// The error log: orvanta.log in the data directory, records of level ERROR,
// "2026-12-15 09:05:03,007 [ERROR] core: <message>" then the failure's details.
#pragma once

#include <string>
#include <string_view>

namespace orvanta::logger {

struct Logger {
  std::string name;
  // Writes a record for the exception being handled (call inside a catch
  // block): the message line, then the exception's kind and text.
  void exception(std::string_view message) const;
  // Writes a record whose details are given as text.
  void error(std::string_view message, std::string_view details) const;
};

// Opens (creating) the log file; throws std::runtime_error with a clear
// reason when it cannot be opened, e.g. in an unwritable data directory.
void open_log();
// The process-wide logger of that name; the same object on every call.
const Logger& get_logger(std::string_view name);

}  // namespace orvanta::logger
