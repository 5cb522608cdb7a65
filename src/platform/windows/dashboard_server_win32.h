// The dashboard's transport on Windows: the page's files and the bridge served
// over HTTP on 127.0.0.1 to a browser window. Every launch has a secret of its
// own; the browser receives it once through the opening address and carries
// it back as a cookie, and every request without it is refused, so neither
// another user of the machine nor a web site open in a browser can reach the
// program's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"

namespace orvanta::platform::win32 {

// Limits of one request; anything larger is refused without reading it all.
inline constexpr std::size_t MAX_HEAD_BYTES = 16 * 1024;
inline constexpr std::size_t MAX_BODY_BYTES = 1024 * 1024;

// The name of the cookie that carries the secret.
inline constexpr const char* SECRET_COOKIE = "orvanta_key";

struct HttpIn {
  std::string method;
  std::string target;                         // as sent: path and query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpOut {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// What a request means, without any socket: checks the host, the origin and
// the secret, then serves a page file or runs a bridge call.
class DashboardRoutes {
 public:
  DashboardRoutes(std::filesystem::path page, std::string secret, std::uint16_t port, RequestHandler handler);

  HttpOut respond(const HttpIn& request) const;
  // The address that opens the dashboard and hands the browser the secret.
  std::string open_url() const;

 private:
  bool own_host(const std::string& value) const;
  bool has_secret(const HttpIn& request) const;

  std::filesystem::path root_;
  std::string page_name_;
  std::string secret_;
  std::uint16_t port_;
  RequestHandler handler_;
};

// Parses the head of a request (everything before the blank line).
// false when it is not a request line followed by header lines.
bool parse_request_head(std::string_view head, HttpIn& out);

// The bytes of an answer, with Content-Length and Connection: close.
std::string response_bytes(const HttpOut& response, bool with_body);

// 32 random bytes from the system's generator as 64 hex digits.
std::string random_secret();

// Listens on 127.0.0.1 at a free port from construction until destruction;
// each connection is answered on a thread of its own (at most a few at once).
// Throws std::runtime_error when it cannot listen.
class DashboardServer {
 public:
  DashboardServer(const std::filesystem::path& page, RequestHandler handler);
  ~DashboardServer();
  DashboardServer(const DashboardServer&) = delete;
  DashboardServer& operator=(const DashboardServer&) = delete;

  std::string open_url() const;

  // What the listening thread and the connections' threads share.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvanta::platform::win32
