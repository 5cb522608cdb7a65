// Suspend time, the session kind and the tracker's folder lock on Linux.
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform.h"

namespace orvanta::platform {

namespace {

std::chrono::nanoseconds read_clock(clockid_t id) {
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) return {};
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

class FlockLock final : public FileLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  ~FlockLock() override { ::close(fd_); }  // closing drops the lock

 private:
  int fd_;
};

}  // namespace

std::chrono::milliseconds suspended_time() {
  // CLOCK_BOOTTIME runs through suspend, CLOCK_MONOTONIC does not.
  return std::chrono::duration_cast<std::chrono::milliseconds>(read_clock(CLOCK_BOOTTIME) -
                                                               read_clock(CLOCK_MONOTONIC));
}

bool is_wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  if (type && std::string(type) == "wayland") return true;
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return display && *display;
}

namespace {

std::unique_ptr<FileLock> lock(const std::filesystem::path& path, int how) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
  // Per open file: a second open in this same process is refused as well.
  while (::flock(fd, how) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK && (how & LOCK_NB)) return nullptr;
    throw std::runtime_error("cannot lock " + path.string() + ": " + std::strerror(error));
  }
  return std::make_unique<FlockLock>(fd);
}

}  // namespace

std::unique_ptr<FileLock> try_lock_file(const std::filesystem::path& path) { return lock(path, LOCK_EX | LOCK_NB); }

std::unique_ptr<FileLock> lock_file(const std::filesystem::path& path) { return lock(path, LOCK_EX); }

std::string computer_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace orvanta::platform
