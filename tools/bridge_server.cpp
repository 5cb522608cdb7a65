// orvanta-bridge-server PORT [--service-url URL]
//
// Serves the real Api on 127.0.0.1 through the dashboard's own HTTP front (the
// one the Windows program uses), for the page's browser tests and black-box
// tests: the same secret, host and origin checks, limits, page files and
// bridge route. It prints "listening on PORT key SECRET"; a browser opens
// /open?key=SECRET and carries the secret as a cookie from then on. The save
// dialog is scripted by the X-Save-Path request header (absent: cancelled), the
// open dialog of an import by X-Open-Path (absent: ORVANTA_BRIDGE_OPEN_PATH, for
// browsers whose requests a test cannot change), which also answers the sync
// folder's chooser. Like the program, it shares its changes through the sync
// folder when its settings turn sharing on.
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
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "app/bridge.h"
#include "dashboard_http.h"
#include "db.h"
#include "logger.h"
#include "paths.h"
#include "sync_worker.h"

namespace {

namespace fs = std::filesystem;
namespace app = orvanta::app;

int stop_pipe[2] = {-1, -1};

void on_sigterm(int) {
  const char c = 1;
  [[maybe_unused]] auto ignored = write(stop_pipe[1], &c, 1);
}

// The scripted save dialog: the path the request named, or a cancel.
class HeaderDialog : public orvanta::app::SaveDialog {
 public:
  HeaderDialog(std::optional<std::string> path, std::optional<std::string> open)
      : path_(std::move(path)), open_(std::move(open)) {}
  std::optional<fs::path> ask(const std::string&) override {
    if (!path_) return std::nullopt;
    return fs::path(*path_);
  }
  std::optional<fs::path> ask_to_open() override {
    if (!open_) return std::nullopt;
    return fs::path(*open_);
  }
  // The sync folder's chooser answers like the open dialog.
  std::optional<fs::path> ask_for_folder() override { return ask_to_open(); }

 private:
  std::optional<std::string> path_;
  std::optional<std::string> open_;
};

// Notifications go to standard error, where a test can see them.
class StderrNotifier : public orvanta::app::Notifier {
 public:
  void notify(const std::string& message, const std::string& title) override {
    std::fprintf(stderr, "notification: %s: %s\n", title.c_str(), message.c_str());
  }
};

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

// 32 random bytes as 64 hex digits: this run's secret.
std::string random_secret() {
  std::random_device device;
  static const char* HEX = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    const unsigned b = device() & 0xFF;
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 15]);
  }
  return out;
}

struct Server {
  fs::path page;
  std::string secret;
  std::uint16_t port = 0;
  std::string service_url;
};

// One connection: a request read within the front's limits and answered by
// its routes; the bridge calls go to an Api whose save dialog is the one the
// request scripted.
void handle(int fd, const Server& server) {
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  app::HttpIn request;
  const int refused = app::read_request(
      [fd](char* buffer, std::size_t n) -> long {
        for (;;) {
          const ssize_t got = recv(fd, buffer, n, 0);
          if (got < 0 && errno == EINTR) continue;
          return static_cast<long>(got);
        }
      },
      request);
  if (refused < 0) {
    close(fd);
    return;
  }
  app::HttpOut answer;
  try {
    if (refused != 0) {
      answer = app::text_answer(refused, app::status_reason(refused));
    } else {
      const auto save = request.headers.find("x-save-path");
      const auto open = request.headers.find("x-open-path");
      const char* open_default = std::getenv("ORVANTA_BRIDGE_OPEN_PATH");
      std::optional<std::string> open_path;
      if (open != request.headers.end())
        open_path = open->second;
      else if (open_default != nullptr)
        open_path = open_default;
      HeaderDialog dialog(save == request.headers.end() ? std::nullopt : std::optional<std::string>(save->second),
                          open_path);
      StderrNotifier notifier;
      app::Api api(&dialog, &notifier, server.service_url);
      const app::DashboardRoutes routes(server.page, server.secret, server.port,
                                        [&api](std::string_view call) { return app::handle_request(api, call); });
      answer = routes.respond(request);
    }
  } catch (const std::exception& e) {
    answer = app::text_answer(500, e.what());
  }
  send_all(fd, app::response_bytes(answer, request.method != "HEAD"));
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
  const Server server{orvanta::paths::get_resource_path("frontend/index.html"), random_secret(), bound_port,
                      service_url};
  std::printf("listening on %d key %s\n", bound_port, server.secret.c_str());
  std::fflush(stdout);

  orvanta::sync::set_current_worker(std::make_shared<orvanta::sync::Worker>());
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
    std::thread([fd, &server, &in_flight] {
      handle(fd, server);
      std::lock_guard lock(in_flight.mutex);
      if (--in_flight.count == 0) in_flight.idle.notify_all();
    }).detach();
  }
  close(listener);
  // What changed last goes to the sync folder before the end.
  orvanta::sync::set_current_worker(nullptr);

  // Let calls in flight finish; one stuck on the network does not hold the exit.
  std::unique_lock lock(in_flight.mutex);
  const bool idle = in_flight.idle.wait_for(lock, std::chrono::seconds(3), [&] { return in_flight.count == 0; });
  if (!idle) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
