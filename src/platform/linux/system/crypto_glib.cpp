// Random bytes from the kernel and HMAC-SHA-256 from GLib.
#include <glib.h>
#include <sys/random.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform.h"

namespace orvanta::platform {

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got = getrandom(out.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the system's random source cannot be read");
    }
    filled += static_cast<std::size_t>(got);
  }
  return out;
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  std::unique_ptr<gchar, decltype(&g_free)> hex(
      g_compute_hmac_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(key.data()), key.size(),
                              reinterpret_cast<const guchar*>(message.data()), message.size()),
      &g_free);
  if (!hex) throw std::runtime_error("HMAC-SHA-256 failed");
  return std::string(hex.get());
}

}  // namespace orvanta::platform
