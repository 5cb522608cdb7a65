// The dashboard's HTTP front without sockets: the host, origin and secret
// checks, the opening address, page files, the bridge route, reading a
// request within its limits. The same front serves the Windows program and
// the page's browser tests.
#include "dashboard_http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

#include "test_support.h"

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;
using app::DashboardRoutes;
using app::HttpIn;
using app::parse_request_head;

// --- Routes -----------------------------------------------------------------------

constexpr std::uint16_t PORT = 40123;
const std::string SECRET(64, 'a');
const std::string HOST = "127.0.0.1:40123";
const std::string COOKIE = std::string("theme=dark; orvanta_key=") + SECRET;

class Routes : public TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    fs::create_directories(dir / "page");
    std::ofstream(dir / "page" / "index.html") << "<p>page</p>";
    std::ofstream(dir / "secret.txt") << "outside";
  }
  DashboardRoutes routes() {
    return DashboardRoutes(dir / "page" / "index.html", SECRET, PORT, [this](std::string_view request) {
      calls.emplace_back(request);
      if (request.find("\"fail\"") != std::string_view::npos) throw std::runtime_error("it failed");
      return std::string("{\"ok\":true}");
    });
  }
  static HttpIn request(std::string method, std::string target, std::map<std::string, std::string> headers,
                        std::string body = "") {
    return {std::move(method), std::move(target), std::move(headers), std::move(body)};
  }
  std::vector<std::string> calls;
};

TEST_F(Routes, EveryRequestNeedsOurHostOurOriginAndTheSecret) {
  struct Case {
    const char* name;
    HttpIn in;
    int status;
  };
  const Case cases[] = {
      {"page with the cookie", request("GET", "/", {{"host", HOST}, {"cookie", COOKIE}}), 200},
      {"page without the cookie", request("GET", "/", {{"host", HOST}}), 403},
      {"page with a wrong secret", request("GET", "/index.html", {{"host", HOST}, {"cookie", "orvanta_key=" + std::string(64, 'b')}}), 403},
      {"page with a shorter secret", request("GET", "/index.html", {{"host", HOST}, {"cookie", "orvanta_key=aaaa"}}), 403},
      {"no host", request("GET", "/", {{"cookie", COOKIE}}), 403},
      {"another site's name for 127.0.0.1", request("GET", "/", {{"host", "evil.example:40123"}, {"cookie", COOKIE}}), 403},
      {"another port", request("GET", "/", {{"host", "127.0.0.1:80"}, {"cookie", COOKIE}}), 403},
      {"localhost", request("GET", "/", {{"host", "localhost:40123"}, {"cookie", COOKIE}}), 200},
      {"call from our page", request("POST", "/api/get_tasks", {{"host", HOST}, {"cookie", COOKIE}, {"origin", "http://127.0.0.1:40123"}}, "[]"), 200},
      {"call from another origin", request("POST", "/api/get_tasks", {{"host", HOST}, {"cookie", COOKIE}, {"origin", "http://evil.example"}}, "[]"), 403},
      {"call from a null origin", request("POST", "/api/get_tasks", {{"host", HOST}, {"cookie", COOKIE}, {"origin", "null"}}, "[]"), 403},
      {"call without the cookie", request("POST", "/api/get_tasks", {{"host", HOST}}, "[]"), 403},
      {"call by GET", request("GET", "/api/get_tasks", {{"host", HOST}, {"cookie", COOKIE}}), 405},
      {"call with a body that is no JSON", request("POST", "/api/get_tasks", {{"host", HOST}, {"cookie", COOKIE}}, "[1,"), 500},
      {"failing call", request("POST", "/api/fail", {{"host", HOST}, {"cookie", COOKIE}}, "[]"), 500},
      {"file outside the page's folder", request("GET", "/../secret.txt", {{"host", HOST}, {"cookie", COOKIE}}), 404},
      {"escaped way out", request("GET", "/%2e%2e/secret.txt", {{"host", HOST}, {"cookie", COOKIE}}), 404},
      {"missing file", request("GET", "/nothing.js", {{"host", HOST}, {"cookie", COOKIE}}), 404},
      {"open with a wrong key", request("GET", "/open?key=" + std::string(64, 'b'), {{"host", HOST}}), 403},
      {"open without a key", request("GET", "/open", {{"host", HOST}}), 403},
      {"open by POST", request("POST", "/open?key=" + SECRET, {{"host", HOST}}), 403},
  };
  const auto r = routes();
  for (const auto& c : cases) EXPECT_EQ(r.respond(c.in).status, c.status) << c.name;
  // Only the two allowed calls (one of them failing) reached the bridge.
  EXPECT_EQ(calls, (std::vector<std::string>{R"({"method":"get_tasks","args":[]})",
                                             R"({"method":"fail","args":[]})"}));
}

TEST_F(Routes, OpeningHandsTheSecretToTheBrowserAsAStrictCookieAndGoesToThePage) {
  const auto r = routes();
  EXPECT_EQ(r.open_url(), "http://127.0.0.1:40123/open?key=" + SECRET);
  const auto out = r.respond(request("GET", "/open?key=" + SECRET, {{"host", HOST}}));
  EXPECT_EQ(out.status, 303);
  EXPECT_EQ(out.headers, (std::vector<std::pair<std::string, std::string>>{
                             {"Location", "/index.html"},
                             {"Set-Cookie", "orvanta_key=" + SECRET + "; Path=/; HttpOnly; SameSite=Strict"}}));
  const auto page = r.respond(request("GET", "/index.html?x=1", {{"host", HOST}, {"cookie", COOKIE}}));
  EXPECT_EQ(page.body, "<p>page</p>");
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  const auto failed = r.respond(request("POST", "/api/fail", {{"host", HOST}, {"cookie", COOKIE}}));
  EXPECT_EQ(failed.body, R"({"error":"it failed"})");
}

TEST(RequestHead, MalformedOrAmbiguousHeadsAreRefused) {
  const std::pair<const char*, bool> cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\nCookie: b", true},
      {"GET / HTTP/1.1", true},
      {"GET /", false},
      {"GET  / HTTP/1.1", false},
      {"GET / FTP/1.0", false},
      {"GET / HTTP/1.1\r\nno colon here", false},
      {"GET / HTTP/1.1\r\n: empty name", false},
      {"GET / HTTP/1.1\r\nHost: a\r\nhost: b", false},
  };
  for (const auto& [head, ok] : cases) {
    HttpIn in;
    EXPECT_EQ(parse_request_head(head, in), ok) << head;
  }
  HttpIn in;
  ASSERT_TRUE(parse_request_head("POST /api/x?y HTTP/1.1\r\nContent-Type:  text/plain \r\n", in));
  EXPECT_EQ(in.method, "POST");
  EXPECT_EQ(in.target, "/api/x?y");
  EXPECT_EQ(in.headers.at("content-type"), "text/plain");
}

// A request arrives in pieces of any size; what is too large or unclear is
// refused with its status before the whole of it is read.
TEST(ReadRequest, ReadsInPiecesAndRefusesWhatIsTooLargeOrUnclear) {
  const auto read = [](const std::string& bytes, std::size_t piece, HttpIn& in) {
    std::size_t at = 0;
    return app::read_request(
        [&](char* buffer, std::size_t n) -> long {
          const std::size_t count = std::min({n, piece, bytes.size() - at});
          std::copy_n(bytes.data() + at, count, buffer);
          at += count;
          return static_cast<long>(count);
        },
        in);
  };
  HttpIn in;
  ASSERT_EQ(read("POST /api/x HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n[1,2]", 3, in), 0);
  EXPECT_EQ(in.body, "[1,2]");
  const std::pair<std::string, int> refused[] = {
      {"GET / HTTP/1.1\r\nX: " + std::string(app::MAX_HEAD_BYTES, 'a') + "\r\n\r\n", 431},
      {"POST / HTTP/1.1\r\nContent-Length: " + std::to_string(app::MAX_BODY_BYTES + 1) + "\r\n\r\n", 413},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"NONSENSE\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nshort", -1},
  };
  for (const auto& [bytes, status] : refused) {
    HttpIn other;
    EXPECT_EQ(read(bytes, 4096, other), status) << bytes.substr(0, 60);
  }
}

}  // namespace
}  // namespace orvanta::testing
