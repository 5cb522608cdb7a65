#include "logger.h"

#include <cxxabi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeinfo>

#include "common.h"
#include "paths.h"
#include "platform.h"

namespace orvanta::logger {

namespace {

namespace fs = std::filesystem;

// One file for the whole process. Records are appended whole under this
// mutex; the file follows the data directory when that is moved.
struct LogFile {
  std::mutex mutex;
  std::FILE* file = nullptr;
  fs::path path;
};

// Never destroyed: a thread may still log while the process ends.
LogFile& log_file() {
  static LogFile* log = new LogFile();
  return *log;
}

// Opens LOG_PATH() unless it is already the open file; the caller holds the mutex.
void ensure_open(LogFile& log) {
  const fs::path wanted = paths::LOG_PATH();
  if (log.file && log.path == wanted) return;
  std::FILE* f = platform::open_file(wanted, "ab");
  if (!f) {
    throw std::runtime_error("cannot open the error log " + path_text(wanted) + ": " + std::strerror(errno));
  }
  // Unbuffered, so each record reaches the file in one write.
  std::setvbuf(f, nullptr, _IONBF, 0);
  if (log.file) std::fclose(log.file);
  log.file = f;
  log.path = wanted;
}

std::string demangle(const char* mangled) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

// "kind: text" of the exception being handled.
std::string current_exception_details() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "(no exception)";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return demangle(typeid(e).name()) + ": " + e.what();
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? demangle(type->name()) : std::string("unknown exception");
  }
}

void write_text(const std::string& record) {
  LogFile& log = log_file();
  std::lock_guard lock(log.mutex);
  try {
    ensure_open(log);
  } catch (const std::exception& e) {
    // Writing a record happens inside failure handlers and must not fail in
    // turn; without a log file the record goes to standard error instead.
    std::fprintf(stderr, "%s\n%s", e.what(), record.c_str());
    return;
  }
  if (std::fwrite(record.data(), 1, record.size(), log.file) != record.size()) {
    std::fprintf(stderr, "cannot write to the error log %s: %s\n%s", path_text(log.path).c_str(), std::strerror(errno),
                 record.c_str());
  }
}

}  // namespace

namespace {

std::string format_line(const LocalDateTime& when, std::string_view level, std::string_view name,
                        std::string_view message) {
  const auto hms = std::chrono::hh_mm_ss<std::chrono::microseconds>(when.time_of_day);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%s %02d:%02d:%02d,%03d", date_key(when.date).c_str(),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count() / 1000));
  std::string record = stamp;
  record += " [";
  record += level;
  record += "] ";
  record += name;
  record += ": ";
  record += message;
  record += '\n';
  return record;
}

}  // namespace

std::string format_record(const LocalDateTime& when, std::string_view name, std::string_view message,
                          std::string_view details) {
  std::string record = format_line(when, "ERROR", name, message);
  if (!details.empty()) {
    record += details;
    if (record.back() != '\n') record += '\n';
  }
  return record;
}

namespace {

void write_record(std::string_view name, std::string_view message, std::string_view details) {
  write_text(format_record(system_clock().local_now(), name, message, details));
}

}  // namespace

void Logger::info(std::string_view message) const {
  write_text(format_line(system_clock().local_now(), "INFO", name, message));
}

void Logger::exception(std::string_view message) const { write_record(name, message, current_exception_details()); }

void Logger::error(std::string_view message, std::string_view details) const { write_record(name, message, details); }

void open_log() {
  LogFile& log = log_file();
  std::lock_guard lock(log.mutex);
  ensure_open(log);
}

void open_log_at_start() {
  const paths::DataMove move = paths::prepare_data_dir();
  open_log();
  if (!move.moved.empty()) {
    // "داده‌های اجرای پیشین به پوشهٔ داده منتقل شد"
    std::string line =
        "\u062f\u0627\u062f\u0647\u200c\u0647\u0627\u06cc \u0627\u062c\u0631\u0627\u06cc "
        "\u067e\u06cc\u0634\u06cc\u0646 \u0628\u0647 \u067e\u0648\u0634\u0647\u0654 \u062f\u0627\u062f\u0647 "
        "\u0645\u0646\u062a\u0642\u0644 \u0634\u062f: " +
        move.from.string() + " -> " + move.to.string() + " (";
    for (std::size_t i = 0; i < move.moved.size(); ++i) line += (i ? ", " : "") + move.moved[i];
    line += ")";
    get_logger("main").info(line);
  }
}

const Logger& get_logger(std::string_view name) {
  // Never destroyed: loggers handed out stay valid while the process ends.
  static auto* registry_mutex = new std::mutex();
  static auto* registry = new std::map<std::string, std::unique_ptr<Logger>, std::less<>>();
  std::lock_guard lock(*registry_mutex);
  auto it = registry->find(name);
  if (it == registry->end()) {
    auto logger = std::make_unique<Logger>();
    logger->name = std::string(name);
    it = registry->emplace(logger->name, std::move(logger)).first;
  }
  return *it->second;
}

}  // namespace orvanta::logger
