// orvanta-bridge-server PORT [--service-url URL]
//
// Serves the real Api over HTTP on 127.0.0.1 for the page's browser tests and
// black-box tests: POST /api/<method> with a JSON array of arguments answers
// 200 + the JSON result or 500 + {"error": "..."}; GET serves the dashboard
// page's files from resources/frontend; anything else is 404. The save
// dialog is scripted by the X-Save-Path request header (absent: cancelled).
// A call made by another site's page (a foreign Origin header) is refused.
// Data lives in the tool's own folder, as for the program. Ends on SIGTERM.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "bridge.h"
#include "db.h"
#include "logger.h"
#include "main.h"
#include "page_files.h"
#include "paths.h"

namespace {

namespace fs = std::filesystem;
using orvanta::json;

constexpr std::size_t MAX_HEADER_BYTES = 64 * 1024;
constexpr std::size_t MAX_BODY_BYTES = 16 * 1024 * 1024;

int stop_pipe[2] = {-1, -1};

void on_sigterm(int) {
  const char c = 1;
  [[maybe_unused]] auto ignored = write(stop_pipe[1], &c, 1);
}

struct Request {
  std::string method;
  std::string path;
  std::string body;
  std::optional<std::string> save_path;
  std::optional<std::string> origin;
};

struct Response {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
};

// The scripted save dialog: the path the request named, or a cancel.
class HeaderDialog : public orvanta::app::SaveDialog {
 public:
  explicit HeaderDialog(std::optional<std::string> path) : path_(std::move(path)) {}
  std::optional<fs::path> ask(const std::string&) override {
    if (!path_) return std::nullopt;
    return fs::path(*path_);
  }

 private:
  std::optional<std::string> path_;
};

// Notifications go to standard error, where a test can see them.
class StderrNotifier : public orvanta::app::Notifier {
 public:
  void notify(const std::string& message, const std::string& title) override {
    std::fprintf(stderr, "notification: %s: %s\n", title.c_str(), message.c_str());
  }
};

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim_ascii(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one request; nullopt when the peer sent something unusable.
std::optional<Request> read_request(int fd) {
  std::string data;
  char buf[8192];
  std::size_t header_end = std::string::npos;
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > MAX_HEADER_BYTES) return std::nullopt;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
  }
  Request req;
  std::istringstream head(data.substr(0, header_end));
  std::string line;
  if (!std::getline(head, line)) return std::nullopt;
  std::istringstream first(line);
  std::string target;
  first >> req.method >> target;
  if (req.method.empty() || target.empty()) return std::nullopt;
  req.path = target.substr(0, target.find('?'));
  std::size_t content_length = 0;
  while (std::getline(head, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = lower(line.substr(0, colon));
    const std::string value = trim_ascii(line.substr(colon + 1));
    if (name == "content-length") {
      try {
        content_length = std::stoull(value);
      } catch (...) {
        return std::nullopt;
      }
    } else if (name == "x-save-path") {
      req.save_path = value;
    } else if (name == "origin") {
      req.origin = value;
    }
  }
  if (content_length > MAX_BODY_BYTES) return std::nullopt;
  req.body = data.substr(header_end + 4);
  while (req.body.size() < content_length) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  req.body.resize(content_length);
  return req;
}

Response error_response(int status, const std::string& message) {
  return {status, "application/json; charset=utf-8",
          json{{"error", message}}.dump(-1, ' ', false, json::error_handler_t::replace)};
}

// The call goes through the bridge's request handler, exactly as the
// window's calls do: the body (the argument list) becomes the request's args.
Response call_api(const Request& req, const std::string& method, const std::string& service_url) {
  HeaderDialog dialog(req.save_path);
  StderrNotifier notifier;
  orvanta::app::Api api(&dialog, &notifier, service_url);
  try {
    std::string args = req.body.empty() ? std::string("[]") : req.body;
    // Only a well-formed JSON value may be placed into the request's text.
    if (!json::accept(args)) return error_response(500, "the body is not a JSON array");
    const std::string request = "{\"method\":" + orvanta::app::answer_text(json(method)) + ",\"args\":" + args + "}";
    return {200, "application/json; charset=utf-8", orvanta::app::handle_request(api, request)};
  } catch (const orvanta::app::CallError& e) {
    return error_response(500, e.what());
  } catch (const std::exception& e) {
    return error_response(500, e.what());
  }
}

// The type a page file is sent with; texts are UTF-8.
std::string content_type_of(const fs::path& file) {
  std::string type = orvanta::app::mime_type(file);
  if (type.rfind("text/", 0) == 0 || type == "application/json") type += "; charset=utf-8";
  return type;
}

// A file of the page, by the same rule as the window's: never anything
// outside its folder.
Response serve_static(const std::string& url_path) {
  if (url_path.empty() || url_path.front() != '/') return error_response(404, "not found");
  const std::string address = url_path == "/" ? std::string("index.html") : url_path.substr(1);
  const auto file = orvanta::app::resolve_page_file(orvanta::paths::get_resource_path("frontend"), address);
  if (!file) return error_response(404, "not found");
  std::ifstream in(*file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  if (!in && !in.eof()) return error_response(404, "not found");
  return {200, content_type_of(*file), content.str()};
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    default: return "Internal Server Error";
  }
}

// Browsers name the calling page's origin; only the page this tool serves
// may call, so no other site open in a browser can change the data or make
// the export write files.
bool foreign_origin(const Request& req, std::uint16_t port) {
  if (!req.origin) return false;
  const std::string port_text = ":" + std::to_string(port);
  return *req.origin != "http://127.0.0.1" + port_text && *req.origin != "http://localhost" + port_text;
}

Response respond(const Request& req, const std::string& service_url, std::uint16_t port) {
  if (req.path.rfind("/api/", 0) == 0) {
    const auto method = orvanta::app::percent_decode(req.path.substr(5));
    if (req.method != "POST" || !method || method->empty()) return error_response(404, "not found");
    if (foreign_origin(req, port)) return error_response(403, "calls from other origins are refused");
    return call_api(req, *method, service_url);
  }
  if (req.method == "GET" || req.method == "HEAD") return serve_static(req.path);
  return error_response(404, "not found");
}

void handle(int fd, const std::string& service_url, std::uint16_t port) {
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  Response res;
  std::optional<Request> req;
  try {
    req = read_request(fd);
    res = req ? respond(*req, service_url, port) : error_response(400, "bad request");
  } catch (const std::exception& e) {
    res = error_response(500, e.what());
  }
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
  if (!res.content_type.empty()) out += "Content-Type: " + res.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\n";
  out += "Connection: close\r\n\r\n";
  if (!req || req->method != "HEAD") out += res.body;
  send_all(fd, out);
  shutdown(fd, SHUT_WR);
  close(fd);
}

// Connections in flight, so shutdown can wait for them.
struct InFlight {
  std::mutex mutex;
  std::condition_variable idle;
  int count = 0;
};

int usage() {
  std::fprintf(stderr, "usage: orvanta-bridge-server PORT [--service-url URL]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return usage();
  std::string service_url(orvanta::summarizer::OPENROUTER_URL);
  if (argc == 4) {
    if (std::string(argv[2]) != "--service-url") return usage();
    service_url = argv[3];
  }
  char* end = nullptr;
  const long port = std::strtol(argv[1], &end, 10);
  if (*argv[1] == '\0' || *end != '\0' || port < 0 || port > 65535) return usage();

  try {
    // Its own folder, whatever the program's data folder is.
    orvanta::paths::use_base_dir(orvanta::paths::executable_path().parent_path());
    orvanta::logger::open_log();
    orvanta::db::init_db();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot prepare the data directory: %s\n", e.what());
    return 1;
  }

  if (pipe(stop_pipe) != 0) return 1;
  struct sigaction sa {};
  sa.sa_handler = on_sigterm;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return 1;
  const int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 64) != 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%ld: %s\n", port, std::strerror(errno));
    return 1;
  }
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t bound_port = ntohs(addr.sin_port);
  std::printf("listening on %d\n", bound_port);
  std::fflush(stdout);

  InFlight in_flight;
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(in_flight.mutex);
      ++in_flight.count;
    }
    std::thread([fd, &service_url, &in_flight, bound_port] {
      handle(fd, service_url, bound_port);
      std::lock_guard lock(in_flight.mutex);
      if (--in_flight.count == 0) in_flight.idle.notify_all();
    }).detach();
  }
  close(listener);

  // Let calls in flight finish; one stuck on the network does not hold the exit.
  std::unique_lock lock(in_flight.mutex);
  const bool idle = in_flight.idle.wait_for(lock, std::chrono::seconds(3), [&] { return in_flight.count == 0; });
  if (!idle) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
