// The small interfaces behind which each operating system provides what the
// core needs. One implementation per OS lives under platform/<os>/; only the
// current OS's folder is compiled.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::platform {

// --- Files ------------------------------------------------------------------
// std::fopen for a path in the OS's own encoding (UTF-16 on Windows), so data
// folders with non-ASCII names work. `mode` is a plain stdio mode ("ab").
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Creates `temp` (it must not exist), writes `content` and flushes it to the
// disk; it takes the permissions of `target` when that exists. Throws
// std::runtime_error naming the file.
void write_file_durably(const std::filesystem::path& temp, const std::filesystem::path& target,
                        std::string_view content);

// Puts `temp` in the place of `target` in one step, so a reader sees either
// the old or the new file, and makes the move durable where it can. Throws
// std::runtime_error naming the file.
void replace_file(const std::filesystem::path& temp, const std::filesystem::path& target);

// --- Ending the tracker's own process ---------------------------------------
// Calls `request_stop` (from a thread of its own) when the user or the system
// asks the process to end: SIGINT or SIGTERM on Linux; Ctrl+C, Ctrl+Break, a
// closed console window, log-off or shut-down on Windows. The process is kept
// alive until the returned watch is destroyed, so the caller can first write
// what it holds; destroying the watch also stops watching.
class TerminationWatch {
 public:
  virtual ~TerminationWatch() = default;
};
std::unique_ptr<TerminationWatch> watch_termination(std::function<void()> request_stop);

// --- Foreground window sampler -------------------------------------------
struct WindowSample {
  std::string process_name;  // empty when no window could be sampled
  std::string window_title;
};

class Sampler {
 public:
  virtual ~Sampler() = default;
  // The foreground window's (process file name, title). An empty pair when
  // there is no foreground window; the name "ناشناخته" when the owning
  // process is gone or access is denied. Throws on any other failure.
  virtual WindowSample sample() = 0;
};
std::unique_ptr<Sampler> make_sampler();

// --- Protected storage of the one secret (the API key) --------------------
struct SecretStoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored secret, or nullopt when none is stored. Throws SecretStoreError.
  virtual std::optional<std::string> read() = 0;
  // Stores the secret, replacing any earlier one. Throws SecretStoreError.
  virtual void write(const std::string& secret) = 0;
  // Removes the secret; removing an absent one is not an error.
  virtual void clear() = 0;
};
std::unique_ptr<SecretStore> make_secret_store();

// --- Start with login -----------------------------------------------------
class Autostart {
 public:
  virtual ~Autostart() = default;
  // Writes or removes the entry that starts the running executable at login.
  // Removing an absent entry is not an error. Throws on failure.
  virtual void set_enabled(bool enabled) = 0;
};
std::unique_ptr<Autostart> make_autostart();

// --- HTTPS client -------------------------------------------------------
struct HttpRequest {
  std::string url;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds connect_timeout{20000};
  // Longest silence allowed while waiting for (more of) the answer.
  std::chrono::milliseconds idle_timeout{20000};
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// A request that produced no HTTP answer (no connection, TLS, time-out).
struct HttpError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // POSTs the request; certificates and host names are always verified and
  // redirects are never followed. Throws HttpError when there is no answer.
  virtual HttpResponse post(const HttpRequest& request) = 0;
};
std::unique_ptr<HttpClient> make_http_client();

}  // namespace orvanta::platform
