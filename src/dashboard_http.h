// The dashboard's HTTP front, the same on every system that serves the page
// over loopback (the Windows program, and the bridge server the page's
// browser tests run against): reading a request within its limits, the host,
// origin and secret checks, the page's files and the bridge route. Sockets
// are the caller's. Every launch has a secret of its own; the browser
// receives it once through the opening address and carries it back as a
// cookie, and every request without it is refused, so neither another user
// of the machine nor a web site open in a browser can reach the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::app {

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

// Runs one bridge call (its request text) and gives the answer's text;
// throws std::exception with the message the page sees.
using CallHandler = std::function<std::string(std::string_view call)>;

// What a request means, without any socket: checks the host, the origin and
// the secret, then serves a page file or runs a bridge call.
class DashboardRoutes {
 public:
  DashboardRoutes(std::filesystem::path page, std::string secret, std::uint16_t port, CallHandler handler);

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
  CallHandler handler_;
};

// Parses the head of a request (everything before the blank line).
// false when it is not a request line followed by header lines.
bool parse_request_head(std::string_view head, HttpIn& out);

// Reads one request through `receive` (which fills up to n bytes and gives
// how many, 0 or less when the connection ended or failed). Gives 0 when a
// request was read, the status to refuse it with (400, 413, 431), or -1 when
// the connection ended first.
using Receive = std::function<long(char* buffer, std::size_t n)>;
int read_request(const Receive& receive, HttpIn& request);

// "Not Found" and the like: the reason phrase of a status.
const char* status_reason(int status);

// A plain-text answer with a status, as for a refused request.
HttpOut text_answer(int status, std::string_view text);

// The bytes of an answer, with Content-Length and Connection: close.
std::string response_bytes(const HttpOut& response, bool with_body);

}  // namespace orvanta::app
