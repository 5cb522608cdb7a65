// The HTTPS client's contract (libcurl on Linux, WinHTTP on Windows) against
// the same loopback servers: the request goes out as given, redirects are
// answered not followed, and every request that cannot give a whole answer
// within the limits is an HttpError.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common.h"
#include "platform.h"
#ifdef _WIN32
#include "windows/windows_support.h"
#else
#include <cstdlib>
#include <random>
#endif

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder the servers' script (a Linux program) and the test both see.
#ifdef _WIN32
struct ServerFolder {
  win::UnixFolder folder;
  const std::string& unix_path() const { return folder.unix_path; }
  const fs::path& path() const { return folder.windows_path; }
  void start(const std::string& command) { win::start_unix_program(win::widen(command)); }
};
std::string quoted(const std::string& arg) { return "\"" + arg + "\""; }
#else
struct ServerFolder {
  ServerFolder() {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("orvanta-http-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
  }
  ~ServerFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string unix_path() const { return dir.string(); }
  const fs::path& path() const { return dir; }
  void start(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1 &").c_str()) != 0) throw std::runtime_error("cannot start " + command);
  }
  fs::path dir;
};
// One word for the shell, whatever the folder's name holds.
std::string quoted(const std::string& arg) {
  std::string out = "'";
  for (const char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
#endif

class LoopbackServers {
 public:
  LoopbackServers() {
    folder_.start("/usr/bin/python3 " + quoted(std::string(ORVANTA_SOURCE_DIR) + "/tests/support/loopback_servers.py") +
                  " " + quoted(folder_.unix_path()));
    const fs::path ports = folder_.path() / "ports";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(ports)) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no loopback servers");
      std::this_thread::sleep_for(50ms);
    }
    std::ifstream in(ports);
    in >> http_port_;
  }
  ~LoopbackServers() { std::ofstream(folder_.path() / "stop") << "stop"; }

  std::string http_path(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + path;
  }

 private:
  ServerFolder folder_;
  int http_port_ = 0;
};

LoopbackServers& servers() {
  static LoopbackServers s;
  return s;
}

TEST(HttpClient, PostsTheBodyAndHeadersAndReadsTheStatusAndBody) {
  auto client = platform::make_http_client();
  platform::HttpRequest request;
  request.url = servers().http_path("/status/200");
  request.body = R"({"model": "m", "content": "\u0633"})";
  request.headers = {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}};
  const platform::HttpResponse response = client->post(request);
  EXPECT_EQ(response.status, 200);
  const json answer = json::parse(response.body);
  EXPECT_EQ(answer["received"]["body"], R"({"model": "m", "content": "\u0633"})");
  EXPECT_EQ(answer["received"]["authorization"], "Bearer k");
  EXPECT_EQ(answer["received"]["content_type"], "application/json");
}

TEST(HttpClient, ErrorStatusAndRedirectAreAnsweredNotFollowed) {
  auto client = platform::make_http_client();
  platform::HttpRequest request;
  request.body = "{}";
  request.url = servers().http_path("/redirect");
  platform::HttpResponse response = client->post(request);
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.body, "");
  request.url = servers().http_path("/status/503");
  response = client->post(request);
  EXPECT_EQ(response.status, 503);
  EXPECT_NE(response.body.find("received"), std::string::npos);
}

// Requests that must end in HttpError, each with what makes it fail.
TEST(HttpClient, RequestsWithoutAWholeAnswerThrowHttpError) {
  struct Case {
    const char* what;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds connect_timeout = 20s;
    std::chrono::milliseconds idle_timeout = 20s;
  };
  const std::string ok = servers().http_path("/status/200");
  const Case cases[] = {
      // The server answers after six silent seconds; a generous connect
      // limit must not stand in for the limit on silence.
      {"silence longer than the idle limit", servers().http_path("/silent"), {}, 60s, 1s},
      {"an answer larger than 8 MiB", servers().http_path("/big"), {}},
      {"CR LF in a header value", ok, {{"Authorization", "Bearer k\r\nX-Injected: 1"}}},
      {"LF in a header value", ok, {{"Authorization", "Bearer k\nX-Injected: 1"}}},
      {"CR LF in a header name", ok, {{"X-A\r\nX-Injected", "1"}}},
      {"nothing listening", "http://127.0.0.1:1/", {}, 5s},
      {"a scheme other than http and https", "ftp://127.0.0.1/x", {}},
  };
  auto client = platform::make_http_client();
  for (const auto& c : cases) {
    platform::HttpRequest request;
    request.url = c.url;
    request.headers = c.headers;
    request.connect_timeout = c.connect_timeout;
    request.idle_timeout = c.idle_timeout;
    EXPECT_THROW(client->post(request), platform::HttpError) << c.what;
  }
}

}  // namespace
}  // namespace orvanta::testing
