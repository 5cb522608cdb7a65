// Whole-file reads and durable, atomic file replacement on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common.h"
#include "platform.h"

namespace orvanta {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string() + " for reading");
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return std::move(content).str();
}

}  // namespace orvanta

namespace orvanta::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(error));
}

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

}  // namespace

// Flushed before the rename, so a power cut leaves either the old or the new
// content, never an empty file.
void write_file_durably(const fs::path& temp, const fs::path& target, const ContentProducer& produce) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fail("cannot create", temp, errno);
  try {
    // A replaced file keeps the permissions its owner gave it.
    if (struct stat existing; ::stat(target.c_str(), &existing) == 0) ::fchmod(fd, existing.st_mode & 07777);
    produce([&](std::string_view piece) { write_all(fd, piece, temp); });
    if (::fsync(fd) != 0) fail("cannot flush", temp, errno);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) fail("cannot write", temp, errno);
}

void replace_file(const fs::path& temp, const fs::path& target) {
  if (::rename(temp.c_str(), target.c_str()) != 0) fail("cannot replace", target, errno);
  // Makes the rename itself durable; the file is complete either way.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace orvanta::platform
