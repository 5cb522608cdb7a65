// A tiny HTTP/1.1 server on 127.0.0.1 for tests: it runs on its own thread,
// records every request it receives (raw bytes) and answers each with a
// handler the test supplies. Nothing here listens beyond the loopback address.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvanta::testing {

// One request as received: request line, header lines and the body.
struct ReceivedRequest {
  std::string request_line;
  std::vector<std::pair<std::string, std::string>> headers;  // in order received
  std::string body;

  // Every value received under `name` (compared case-insensitively).
  std::vector<std::string> header(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [n, v] : headers) {
      if (n.size() == name.size() &&
          std::equal(n.begin(), n.end(), name.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        values.push_back(v);
      }
    }
    return values;
  }
};

class LoopbackServer {
 public:
  // Writes the answer to the connected socket; the connection closes after.
  using Handler = std::function<void(LoopbackServer& server, int fd)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 8) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(listen_fd_);
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }

  ~LoopbackServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    ::close(listen_fd_);
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/api/v1/chat/completions") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Waits `d`, or less when the server is being stopped; for stalling handlers.
  void pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, d, [this] { return stopping_; });
  }

  static void send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the client went away
      sent += static_cast<std::size_t>(n);
    }
  }

  // A complete answer with the given status line tail and body.
  static std::string answer(const std::string& status, const std::string& body,
                            const std::string& extra_headers = "") {
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
  }

 private:
  bool stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  void run() {
    while (!stopping()) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      ReceivedRequest request;
      if (read_request(fd, request)) {
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
        }
        handler_(*this, fd);
      }
      ::close(fd);
    }
  }

  // Reads the head and a Content-Length body; false when the client stops
  // sending before the request is complete.
  bool read_request(int fd, ReceivedRequest& out) {
    std::string data;
    std::size_t head_end = std::string::npos;
    std::size_t body_length = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && !stopping()) {
      if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) {
        out.body = data.substr(head_end + 4, body_length);
        return true;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
      if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
        parse_head(data.substr(0, head_end), out);
        const auto length = out.header("Content-Length");
        body_length = length.empty() ? 0 : std::stoul(length.front());
      }
    }
    return false;
  }

  static void parse_head(const std::string& head, ReceivedRequest& out) {
    std::size_t start = 0;
    bool first = true;
    while (start <= head.size()) {
      std::size_t end = head.find("\r\n", start);
      if (end == std::string::npos) end = head.size();
      const std::string line = head.substr(start, end - start);
      if (first) {
        out.request_line = line;
        first = false;
      } else if (const auto colon = line.find(':'); colon != std::string::npos) {
        std::size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        out.headers.emplace_back(line.substr(0, colon), line.substr(v));
      }
      start = end + 2;
    }
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<ReceivedRequest> requests_;
  std::thread thread_;
};

}  // namespace orvanta::testing
