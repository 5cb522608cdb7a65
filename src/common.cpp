#include "common.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <thread>

#include "text.h"

namespace orvanta {

namespace {

using namespace std::chrono;

std::string describe(const json& value) {
  // Replace rather than throw on broken UTF-8: the text only names the value.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

[[noreturn]] void reject(const json& value) {
  throw ConversionError("not a whole number: " + describe(value));
}

std::int64_t parse_whole_number_text(const json& value) {
  const std::u32string s = text::utf8_to_utf32(trim(value.get_ref<const std::string&>()));
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == U'+' || s[i] == U'-')) {
    negative = s[i] == U'-';
    ++i;
  }
  // The magnitude may reach 2^63 (for the most negative value), so it is
  // gathered in a wider type and checked against the limit after each digit.
  constexpr unsigned __int128 limit = static_cast<unsigned __int128>(1) << 63;
  unsigned __int128 magnitude = 0;
  bool any_digit = false;
  bool after_digit = false;
  for (; i < s.size(); ++i) {
    if (s[i] == U'_') {
      // Only single underscores standing between two digits.
      if (!after_digit || i + 1 >= s.size() || !text::digit_value(s[i + 1])) reject(value);
      after_digit = false;
      continue;
    }
    const std::optional<int> digit = text::digit_value(s[i]);
    if (!digit) reject(value);
    magnitude = magnitude * 10 + static_cast<unsigned>(*digit);
    if (magnitude > limit) throw ConversionError("whole number out of range: " + describe(value));
    any_digit = true;
    after_digit = true;
  }
  if (!any_digit) reject(value);
  if (negative) return static_cast<std::int64_t>(-static_cast<__int128>(magnitude));
  if (magnitude == limit) throw ConversionError("whole number out of range: " + describe(value));
  return static_cast<std::int64_t>(magnitude);
}

std::int64_t truncate_fraction(const json& value) {
  const double d = value.get<double>();
  if (!std::isfinite(d)) reject(value);
  const double t = std::trunc(d);
  // 2^63 is exact in a double; every double below it converts without overflow.
  constexpr double bound = 9223372036854775808.0;
  if (t >= bound || t < -bound) throw ConversionError("whole number out of range: " + describe(value));
  return static_cast<std::int64_t>(t);
}

class SystemClock final : public Clock {
 public:
  LocalDateTime local_now() const override {
    const auto now = std::chrono::system_clock::now();
    const auto since_epoch = duration_cast<microseconds>(now.time_since_epoch());
    auto whole = floor<seconds>(since_epoch);
    const std::time_t t = static_cast<std::time_t>(whole.count());
    std::tm tm{};
    localtime_r(&t, &tm);
    LocalDateTime result;
    result.date = year_month_day(year(tm.tm_year + 1900), month(static_cast<unsigned>(tm.tm_mon + 1)),
                                 day(static_cast<unsigned>(tm.tm_mday)));
    result.time_of_day = hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec) +
                         (since_epoch - whole);
    return result;
  }
  steady_clock::time_point monotonic_now() const override { return steady_clock::now(); }
};

}  // namespace

std::string timestamp_text(const LocalDateTime& t) {
  const auto hms = hh_mm_ss<microseconds>(t.time_of_day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%sT%02d:%02d:%02d", date_key(t.date).c_str(),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  std::string out = buf;
  if (const auto micros = hms.subseconds().count(); micros != 0) {
    std::snprintf(buf, sizeof buf, ".%06d", static_cast<int>(micros));
    out += buf;
  }
  return out;
}

std::string date_key(year_month_day d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

year_month_day add_days(year_month_day d, int n) { return year_month_day(sys_days(d) + days(n)); }

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

std::int64_t to_whole_number(const json& value) {
  switch (value.type()) {
    case json::value_t::number_integer:
      return value.get<std::int64_t>();
    case json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw ConversionError("whole number out of range: " + describe(value));
      return static_cast<std::int64_t>(u);
    }
    case json::value_t::number_float:
      return truncate_fraction(value);
    case json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case json::value_t::string:
      return parse_whole_number_text(value);
    default:
      reject(value);
  }
}

bool is_truthy(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return false;
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case json::value_t::number_float:
      return value.get<double>() != 0.0;  // NaN counts as true, as a non-zero number
    case json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object:
      return !value.empty();
    case json::value_t::binary:
      return !value.get_binary().empty();
  }
  return true;
}

std::string trim(std::string_view s) { return text::trim_unicode_whitespace(s); }

bool is_blank(const json& value) {
  if (value.is_null() || value.is_discarded()) return true;
  return value.is_string() && trim(value.get_ref<const std::string&>()).empty();
}

std::int64_t round_half_even(std::int64_t numerator, std::int64_t denominator) {
  if (denominator == 0) throw std::invalid_argument("round_half_even: the denominator is zero");
  __int128 n = numerator;
  __int128 d = denominator;
  if (d < 0) {
    n = -n;
    d = -d;
  }
  // Floor division, so the remainder r lies in [0, d).
  __int128 q = n / d;
  __int128 r = n % d;
  if (r < 0) {
    q -= 1;
    r += d;
  }
  if (2 * r > d || (2 * r == d && q % 2 != 0)) q += 1;
  if (q > std::numeric_limits<std::int64_t>::max() || q < std::numeric_limits<std::int64_t>::min())
    throw std::overflow_error("round_half_even: the quotient is out of range");
  return static_cast<std::int64_t>(q);
}

#ifdef _WIN32
// Windows refuses to open a file for a moment while another thread or
// program replaces it; the reader waits that moment out. Delete sharing lets
// a writer replace the file while it is being read (this reader keeps the
// old, complete content).
std::string read_file(const std::filesystem::path& path) {
  using namespace std::chrono_literals;
  const auto give_up = std::chrono::steady_clock::now() + 2s;
  HANDLE file;
  while ((file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    const bool busy = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
    if (!busy || std::chrono::steady_clock::now() >= give_up)
      throw std::runtime_error("cannot open " + path.string() + " for reading: " +
                               std::system_category().message(static_cast<int>(error)));
    std::this_thread::sleep_for(5ms);
  }
  std::string content;
  char buffer[1 << 16];
  DWORD got = 0;
  BOOL ok;
  while ((ok = ::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) && got > 0) content.append(buffer, got);
  ::CloseHandle(file);
  if (!ok) throw std::runtime_error("cannot read " + path.string());
  return content;
}
#else
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string() + " for reading");
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return std::move(content).str();
}
#endif

namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(error));
}
#endif

fs::path temp_path_beside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  // The temporary file sits in the target's folder, so the rename stays on
  // one file system; its name is unique per process and call.
#ifdef _WIN32
  const auto pid = std::to_string(static_cast<unsigned long>(::_getpid()));
#else
  const auto pid = std::to_string(::getpid());
#endif
  // Joined as paths, so a non-ASCII file name keeps its characters on
  // Windows (where a path made from a narrow string is not read as UTF-8).
  fs::path name = ".";
  name += target.filename();
  name += ".tmp-" + pid + "-" + std::to_string(counter.fetch_add(1));
  return target.has_parent_path() ? target.parent_path() / name : name;
}

#ifndef _WIN32
void write_all(int fd, std::string_view content, const fs::path& temp) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", temp, errno);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Writes the temporary file and flushes it to the disk before the rename, so
// a power cut leaves either the old or the new content, never an empty file.
void write_durably(const fs::path& target, const fs::path& temp, std::string_view content) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fail("cannot create", temp, errno);
  try {
    // A replaced file keeps the permissions its owner gave it.
    if (struct stat existing; ::stat(target.c_str(), &existing) == 0) ::fchmod(fd, existing.st_mode & 07777);
    write_all(fd, content, temp);
    if (::fsync(fd) != 0) fail("cannot flush", temp, errno);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) fail("cannot write", temp, errno);
}

void sync_folder(const fs::path& target) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}
#else
[[noreturn]] void fail_win32(const std::string& what, const fs::path& path, DWORD error) {
  throw std::runtime_error(what + " " + path.string() + ": " +
                           std::system_category().message(static_cast<int>(error)));
}

// Writes the temporary file and flushes it to the disk before it replaces
// the target, so a power cut leaves either the old or the new content.
void write_durably(const fs::path&, const fs::path& temp, std::string_view content) {
  const HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail_win32("cannot create", temp, ::GetLastError());
  DWORD error = ERROR_SUCCESS;
  while (!content.empty() && error == ERROR_SUCCESS) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, content.data(), chunk, &written, nullptr)) error = ::GetLastError();
    content.remove_prefix(written);
  }
  if (error == ERROR_SUCCESS && !::FlushFileBuffers(file)) error = ::GetLastError();
  ::CloseHandle(file);
  if (error != ERROR_SUCCESS) fail_win32("cannot write", temp, error);
}

// Windows refuses to replace a file while another program (or thread) has it
// open without delete sharing, as every plain reader does; such a reader is
// done within moments, so the replacement is retried for a short while.
void replace_file(const fs::path& temp, const fs::path& target) {
  using namespace std::chrono_literals;
  const auto give_up = std::chrono::steady_clock::now() + 2s;
  while (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    const bool busy = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    if (!busy || std::chrono::steady_clock::now() >= give_up) fail_win32("cannot replace", target, error);
    std::this_thread::sleep_for(5ms);
  }
}

void sync_folder(const fs::path&) {}
#endif

}  // namespace

void write_file_atomic(const fs::path& target, std::string_view content) {
  const fs::path temp = temp_path_beside(target);
  try {
    write_durably(target, temp, content);
#ifdef _WIN32
    replace_file(temp, target);
#else
    fs::rename(temp, target);
#endif
  } catch (const fs::filesystem_error& e) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw std::runtime_error("cannot replace " + target.string() + ": " + e.code().message());
  } catch (...) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  }
  // Makes the rename itself durable; the file is complete either way.
  sync_folder(target);
}

}  // namespace orvanta
