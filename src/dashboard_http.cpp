#include "dashboard_http.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "common.h"
#include "page_files.h"
#include "start_up_trace.h"

namespace orvanta::app {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim_spaces(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return "";
  const auto e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// Compares without leaving the position of the first difference in the time taken.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The value of `name` in a "a=1; b=2" cookie header or "a=1&b=2" query.
std::string field_value(std::string_view text, std::string_view name, char separator) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    const std::string part = trim_spaces(text.substr(start, end - start));
    const auto eq = part.find('=');
    if (eq != std::string::npos && part.compare(0, eq, name) == 0) return part.substr(eq + 1);
    start = end + 1;
  }
  return "";
}

HttpOut error_answer(int status, const std::string& message) {
  return {status, "application/json; charset=utf-8", {},
          json{{"error", message}}.dump(-1, ' ', false, json::error_handler_t::replace)};
}


}  // namespace

HttpOut text_answer(int status, std::string_view text) {
  return {status, "text/plain; charset=utf-8", {}, std::string(text)};
}

const char* status_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
  }
}

bool parse_request_head(std::string_view head, HttpIn& out) {
  std::size_t line_end = head.find("\r\n");
  const std::string_view first = head.substr(0, line_end);
  const auto sp1 = first.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
  if (sp1 == 0 || sp2 == std::string_view::npos || sp2 == sp1 + 1) return false;
  out.method = std::string(first.substr(0, sp1));
  out.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  if (first.substr(sp2 + 1).rfind("HTTP/1.", 0) != 0) return false;
  while (line_end != std::string_view::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos
                                                                                        : line_end - start);
    if (line.empty()) continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string name = lower(std::string(line.substr(0, colon)));
    // A repeated Host, Cookie or Origin could mean different things to
    // different readers; such a request is not served.
    if (out.headers.count(name) != 0) return false;
    out.headers[name] = trim_spaces(line.substr(colon + 1));
  }
  return true;
}

std::string response_bytes(const HttpOut& response, bool with_body) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + status_reason(response.status) + "\r\n";
  if (!response.content_type.empty()) out += "Content-Type: " + response.content_type + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";
  out += "Connection: close\r\n\r\n";
  if (with_body) out += response.body;
  return out;
}

int read_request(const Receive& receive, HttpIn& request) {
  std::string data;
  char buf[8192];
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > MAX_HEAD_BYTES) return 431;
    const long n = receive(buf, sizeof buf);
    if (n <= 0) return -1;
    data.append(buf, static_cast<std::size_t>(n));
  }
  if (head_end > MAX_HEAD_BYTES) return 431;
  if (!parse_request_head(std::string_view(data).substr(0, head_end), request)) return 400;
  std::size_t length = 0;
  const auto found = request.headers.find("content-length");
  if (found != request.headers.end()) {
    const std::string& v = found->second;
    if (v.empty() || v.size() > 9 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return 400;
    length = std::stoul(v);
  }
  if (request.headers.count("transfer-encoding") != 0) return 400;
  if (length > MAX_BODY_BYTES) return 413;
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    const long n = receive(buf, sizeof buf);
    if (n <= 0) return -1;
    request.body.append(buf, static_cast<std::size_t>(n));
  }
  request.body.resize(length);
  return 0;
}

// --- Routes ---------------------------------------------------------------------

DashboardRoutes::DashboardRoutes(fs::path page, std::string secret, std::uint16_t port, CallHandler handler)
    : root_(page.parent_path()),
      page_name_(page.filename().string()),
      secret_(std::move(secret)),
      port_(port),
      handler_(std::move(handler)) {}

std::string DashboardRoutes::open_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/open?key=" + secret_;
}

bool DashboardRoutes::own_host(const std::string& value) const {
  const std::string port = ":" + std::to_string(port_);
  return value == "127.0.0.1" + port || value == "localhost" + port;
}

bool DashboardRoutes::has_secret(const HttpIn& request) const {
  const auto cookie = request.headers.find("cookie");
  return cookie != request.headers.end() && same_secret(field_value(cookie->second, SECRET_COOKIE, ';'), secret_);
}

HttpOut DashboardRoutes::respond(const HttpIn& request) const {
  // A page of another site that resolves its own name to 127.0.0.1 names
  // that name as the host; only our own address is answered.
  const auto host = request.headers.find("host");
  if (host == request.headers.end() || !own_host(host->second)) return text_answer(403, "forbidden");
  const auto origin = request.headers.find("origin");
  if (origin != request.headers.end() &&
      !(origin->second.rfind("http://", 0) == 0 && own_host(origin->second.substr(7))))
    return text_answer(403, "forbidden");

  const std::string& target = request.target;
  if (target.empty() || target.front() != '/') return text_answer(400, "bad request");
  const std::string path = target.substr(0, target.find('?'));
  if (path == "/open") {
    const std::string query = target.size() > path.size() ? target.substr(path.size() + 1) : "";
    if (request.method != "GET" || !same_secret(field_value(query, "key", '&'), secret_))
      return text_answer(403, "forbidden");
    HttpOut out = text_answer(303, "");
    out.headers.emplace_back("Location", "/" + page_name_);
    out.headers.emplace_back("Set-Cookie", std::string(SECRET_COOKIE) + "=" + secret_ +
                                               "; Path=/; HttpOnly; SameSite=Strict");
    return out;
  }
  if (!has_secret(request)) return text_answer(403, "forbidden");

  if (path.rfind("/api/", 0) == 0) {
    if (request.method != "POST") return text_answer(405, "method not allowed");
    const auto method = percent_decode(path.substr(5));
    if (!method || method->empty()) return text_answer(404, "not found");
    const std::string args = request.body.empty() ? std::string("[]") : request.body;
    // Only a well-formed JSON value may be placed into the request's text.
    if (!json::accept(args)) return error_answer(500, "the arguments must be a list");
    try {
      const std::string name = json(*method).dump(-1, ' ', false, json::error_handler_t::replace);
      const std::string call = "{\"method\":" + name + ",\"args\":" + args + "}";
      return {200, "application/json; charset=utf-8", {}, handler_(call)};
    } catch (const std::exception& e) {
      return error_answer(500, *e.what() != '\0' ? e.what() : "call failed");
    } catch (...) {
      return error_answer(500, "call failed");
    }
  }
  if (request.method != "GET" && request.method != "HEAD") return text_answer(405, "method not allowed");
  const std::string address = path == "/" ? page_name_ : path.substr(1);
  if (address == page_name_) start_up_trace::mark("page");
  const auto file = resolve_page_file(root_, address);
  if (!file) return text_answer(404, "not found");
  std::ifstream in(*file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  if (!in && !in.eof()) return text_answer(404, "not found");
  std::string type = mime_type(*file);
  if (type.rfind("text/", 0) == 0 || type == "application/json") type += "; charset=utf-8";
  return {200, type, {}, content.str()};
}

}  // namespace orvanta::app
