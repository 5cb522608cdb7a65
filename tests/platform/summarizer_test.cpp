// The AI day summary against servers on 127.0.0.1 only: the prompt, the exact
// bytes sent, every failure's message and log record, and TLS verification.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "db.h"
#include "paths.h"
#include "platform.h"
#include "settings.h"
#include "summarizer.h"
#include "loopback_server.h"
#include "test_support.h"

extern char** environ;

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using summarizer::get_daily_summary;

constexpr const char* KEY = "sk-or-v1-5ec7e7a11ce";

// The texts the user and the log see, as they must appear on the wire/disk.
constexpr const char* LOG_HTTP = " [ERROR] summarizer: خطای HTTP از OpenRouter\n";
constexpr const char* LOG_OTHER = " [ERROR] summarizer: خطا در گرفتن خلاصه از OpenRouter\n";
constexpr const char* INVALID_KEY = "کلید API نامعتبره.";
constexpr const char* NO_CONNECTION = "اتصال به سرویس هوش مصنوعی برقرار نشد.";

constexpr const char* OPENING = "داده\u200cهای زیر مربوط به فعالیت امروز کاربر در رایانه است:";
constexpr const char* INSTRUCTION =
    "لطفاً یک خلاصهٔ کوتاه، دوستانه و انگیزشی از روز کاربر به زبان فارسی در ۲ تا ۳ جمله "
    "بنویس. به نکات مثبت و قابل بهبود اشاره کن.";

// The key lives in memory here, so no test depends on (or changes) a keyring.
class MemoryStore : public platform::SecretStore {
 public:
  std::optional<std::string> read() override { return secret; }
  void write(const std::string& s) override { secret = s; }
  void clear() override { secret.reset(); }
  std::optional<std::string> secret;
};

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

class SummarizerTest : public TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    // Loopback requests must not be sent through a proxy of the machine.
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(v);
    }
    store = std::make_shared<MemoryStore>();
    settings::use_secret_store(store);
    db::init_db();
  }
  void TearDown() override {
    settings::use_secret_store(nullptr);
    TempDataDir::TearDown();
  }

  void set_key() { store->secret = KEY; }
  void write_settings(const std::string& text) { std::ofstream(dir / "settings.json") << text; }

  // Two categories today (150 s and 90 s: both 2 minutes), one row yesterday.
  void record_today() {
    db::insert_activity("code", "main.cpp", "برنامه\u200cنویسی", "2026-03-14T09:00:00", 150);
    db::insert_activity("firefox", "news", "مرور وب", "2026-03-14T10:00:00.250000", 90);
    db::insert_activity("code", std::nullopt, "برنامه\u200cنویسی", "2026-03-13T23:59:59", 3600);
  }
  void add_tasks() {
    FakeClock c(at(2026, 3, 10, 8));
    db::create_task("گزارش \"فصلی\"", "کار", c);
    c.advance(1h);
    db::create_task("خرید نان", "خانه", c);
    db::archive_task(1);
    c.advance(1h);
    db::create_task("گزارش \"فصلی\"", "کار", c);
  }

  std::string log_text() const { return read_text(dir / "orvanta.log"); }

  json run(const LoopbackServer& server, std::chrono::milliseconds idle = 5s) {
    auto client = platform::make_http_client();
    return get_daily_summary(server.url(), *client, idle, clock);
  }

  FakeClock clock{at(2026, 3, 14, 15, 30)};
  std::shared_ptr<MemoryStore> store;
};

LoopbackServer::Handler reply(std::string raw) {
  return [raw](LoopbackServer&, int fd) { LoopbackServer::send_all(fd, raw); };
}

std::string ok(const std::string& body) { return LoopbackServer::answer("200 OK", body); }

TEST(SummarizerConstants, AddressIsTheServiceEndpointOverHttps) {
  EXPECT_EQ(summarizer::OPENROUTER_URL, "https://openrouter.ai/api/v1/chat/completions");
  EXPECT_EQ(summarizer::DEFAULT_MODEL, "openai/gpt-4o-mini");
}

// --- The prompt ---------------------------------------------------------

TEST_F(SummarizerTest, PromptWithoutTasksHasSixLinesAndNoTaskHeading) {
  record_today();
  const auto prompt = summarizer::build_prompt(clock);
  ASSERT_TRUE(prompt);
  EXPECT_EQ(*prompt, std::string(OPENING) + "\n\n- برنامه\u200cنویسی: ۲ دقیقه\n- مرور وب: ۲ دقیقه\n\n" + INSTRUCTION);
}

TEST_F(SummarizerTest, PromptListsOpenTasksNewestFirstAfterTheTotals) {
  record_today();
  add_tasks();
  const auto prompt = summarizer::build_prompt(clock);
  ASSERT_TRUE(prompt);
  EXPECT_EQ(*prompt, std::string(OPENING) +
                         "\n\n- برنامه\u200cنویسی: ۲ دقیقه\n- مرور وب: ۲ دقیقه\n\n"
                         "کارهای باز:\n- گزارش \"فصلی\" (دسته: کار)\n- خرید نان (دسته: خانه)\n\n" +
                         INSTRUCTION);
}

TEST_F(SummarizerTest, MinutesRoundHalfToEven) {
  // 30 s → 0, 90 s → 2, 2730 s (45.5 min) → 46, 210 s (3.5 min) → 4.
  db::insert_activity("a", "", "a", "2026-03-14T01:00:00", 30);
  db::insert_activity("b", "", "b", "2026-03-14T02:00:00", 90);
  db::insert_activity("c", "", "c", "2026-03-14T03:00:00", 2730);
  db::insert_activity("d", "", "d", "2026-03-14T04:00:00", 210);
  const auto prompt = summarizer::build_prompt(clock);
  ASSERT_TRUE(prompt);
  EXPECT_NE(prompt->find("\n\n- c: ۴۶ دقیقه\n- d: ۴ دقیقه\n- b: ۲ دقیقه\n- a: ۰ دقیقه\n\n"), std::string::npos)
      << *prompt;
}

TEST_F(SummarizerTest, NoPromptWithoutTimeToday) {
  db::insert_activity("code", "", "کار", "2026-03-13T12:00:00", 600);
  add_tasks();
  EXPECT_FALSE(summarizer::build_prompt(clock));
}

// --- The request body -----------------------------------------------------

TEST(SummarizerBody, EscapesEveryNonAsciiCharacterAndControlCharacter) {
  EXPECT_EQ(summarizer::build_request_body("openai/gpt-4o-mini",
                                           "a\"b\\c\nd\te/\x01\x7f\u00e9 سلام \U0001F600\r\b\f\x1f"),
            R"({"model": "openai/gpt-4o-mini", "messages": [{"role": "user", "content": )"
            R"("a\"b\\c\nd\te/\u0001\u007f\u00e9 \u0633\u0644\u0627\u0645 \ud83d\ude00\r\b\f\u001f"}]})");
}

TEST(SummarizerBody, MalformedUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(summarizer::build_request_body("m", "x\xff\xc3y\xed\xa0\x80"),
            R"({"model": "m", "messages": [{"role": "user", "content": "x\ufffd\ufffdy\ufffd\ufffd\ufffd"}]})");
}

// --- Requests that must not be sent ----------------------------------------

TEST_F(SummarizerTest, NoKeyGivesNoApiKeyWithoutARequestEvenWithData) {
  record_today();
  LoopbackServer server(reply(ok("{}")));
  EXPECT_EQ(run(server).dump(), R"({"status":"no_api_key"})");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SummarizerTest, BlankKeyCountsAsNoKeyAndComesBeforeNoData) {
  write_settings(R"({"openrouter_api_key": "   "})");
  LoopbackServer server(reply(ok("{}")));
  EXPECT_EQ(run(server).dump(), R"({"status":"no_api_key"})");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SummarizerTest, KeyWithoutDataTodayGivesNoDataWithoutARequest) {
  set_key();
  add_tasks();
  LoopbackServer server(reply(ok("{}")));
  EXPECT_EQ(run(server).dump(), R"({"status":"no_data"})");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SummarizerTest, ProductionEntryWithoutKeySendsNothing) {
  record_today();
  EXPECT_EQ(summarizer::get_daily_summary().dump(), R"({"status":"no_api_key"})");
}

TEST_F(SummarizerTest, KeyWithALineBreakIsNeverSent) {
  record_today();
  store->secret = std::string(KEY) + "\r\nX-Injected: 1";
  LoopbackServer server(reply(ok("{}")));
  EXPECT_EQ(run(server).dump(), std::string(R"({"status":"error","message":")") + INVALID_KEY + "\"}");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(log_text().find(KEY), std::string::npos);
}

// --- A successful request ---------------------------------------------------

TEST_F(SummarizerTest, SendsExactBodyAndHeadersAndReturnsTheSummary) {
  record_today();
  add_tasks();
  set_key();
  LoopbackServer server(reply(ok(R"({"id": "gen-1", "choices": [{"message": {"role": "assistant", )"
                                 R"("content": "روز پرباری بود."}}]})")));
  EXPECT_EQ(run(server).dump(), R"({"status":"success","summary":"روز پرباری بود."})");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const ReceivedRequest& r = requests[0];
  EXPECT_EQ(r.request_line, "POST /api/v1/chat/completions HTTP/1.1");
  EXPECT_EQ(r.header("Authorization"), std::vector<std::string>{"Bearer sk-or-v1-5ec7e7a11ce"});
  EXPECT_EQ(r.header("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_TRUE(r.header("Expect").empty());
  EXPECT_EQ(r.body,
            R"({"model": "minimax/minimax-m3:free", "messages": [{"role": "user", "content": )"
            R"("\u062f\u0627\u062f\u0647\u200c\u0647\u0627\u06cc \u0632\u06cc\u0631 )"
            R"(\u0645\u0631\u0628\u0648\u0637 \u0628\u0647 \u0641\u0639\u0627\u0644\u06cc\u062a )"
            R"(\u0627\u0645\u0631\u0648\u0632 \u06a9\u0627\u0631\u0628\u0631 \u062f\u0631 )"
            R"(\u0631\u0627\u06cc\u0627\u0646\u0647 \u0627\u0633\u062a:\n)"
            R"(\n)"
            R"(- \u0628\u0631\u0646\u0627\u0645\u0647\u200c\u0646\u0648\u06cc\u0633\u06cc: \u06f2 )"
            R"(\u062f\u0642\u06cc\u0642\u0647\n)"
            R"(- \u0645\u0631\u0648\u0631 \u0648\u0628: \u06f2 \u062f\u0642\u06cc\u0642\u0647\n)"
            R"(\n)"
            R"(\u06a9\u0627\u0631\u0647\u0627\u06cc \u0628\u0627\u0632:\n)"
            R"(- \u06af\u0632\u0627\u0631\u0634 \"\u0641\u0635\u0644\u06cc\" (\u062f\u0633\u062a\u0647: )"
            R"(\u06a9\u0627\u0631)\n)"
            R"(- \u062e\u0631\u06cc\u062f \u0646\u0627\u0646 (\u062f\u0633\u062a\u0647: )"
            R"(\u062e\u0627\u0646\u0647)\n)"
            R"(\n)"
            R"(\u0644\u0637\u0641\u0627\u064b \u06cc\u06a9 \u062e\u0644\u0627\u0635\u0647\u0654 )"
            R"(\u06a9\u0648\u062a\u0627\u0647\u060c \u062f\u0648\u0633\u062a\u0627\u0646\u0647 \u0648 )"
            R"(\u0627\u0646\u06af\u06cc\u0632\u0634\u06cc \u0627\u0632 \u0631\u0648\u0632 )"
            R"(\u06a9\u0627\u0631\u0628\u0631 \u0628\u0647 \u0632\u0628\u0627\u0646 )"
            R"(\u0641\u0627\u0631\u0633\u06cc \u062f\u0631 \u06f2 \u062a\u0627 \u06f3 \u062c\u0645\u0644\u0647 )"
            R"(\u0628\u0646\u0648\u06cc\u0633. \u0628\u0647 \u0646\u06a9\u0627\u062a \u0645\u062b\u0628\u062a )"
            R"(\u0648 \u0642\u0627\u0628\u0644 \u0628\u0647\u0628\u0648\u062f \u0627\u0634\u0627\u0631\u0647 )"
            R"(\u06a9\u0646."}]})");
  EXPECT_FALSE(fs::exists(dir / "orvanta.log") && !log_text().empty());
}

TEST_F(SummarizerTest, ModelComesFromSettingsOrFallsBackToTheDefault) {
  record_today();
  set_key();
  struct Case {
    const char* settings;
    const char* body_start;
  };
  for (const Case& c : {Case{R"({"openrouter_model": "anthropic/claude-3-haiku"})",
                             R"({"model": "anthropic/claude-3-haiku", "messages": [{"role": "user", )"},
                        Case{R"({"openrouter_model": ""})",
                             R"({"model": "openai/gpt-4o-mini", "messages": [{"role": "user", )"},
                        Case{R"({"openrouter_model": null})",
                             R"({"model": "openai/gpt-4o-mini", "messages": [{"role": "user", )"}}) {
    write_settings(c.settings);
    LoopbackServer server(reply(ok(R"({"choices": [{"message": {"content": "x"}}]})")));
    EXPECT_EQ(run(server).dump(), R"({"status":"success","summary":"x"})");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body.rfind(c.body_start, 0), 0u) << c.settings;
  }
}

TEST_F(SummarizerTest, PlainKeyInTheSettingsFileIsHonouredWhileStorageHoldsNone) {
  record_today();
  write_settings(R"({"openrouter_api_key": "sk-from-file"})");
  LoopbackServer server(reply(ok(R"({"choices": [{"message": {"content": "x"}}]})")));
  EXPECT_EQ(run(server)["status"], "success");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), std::vector<std::string>{"Bearer sk-from-file"});
}

TEST_F(SummarizerTest, SummaryIsTrimmedOfUnicodeWhiteSpace) {
  record_today();
  set_key();
  LoopbackServer server(
      reply(ok(R"({"choices": [{"message": {"content": "\n\n  \t روز خوبی بود.\n\u2003 \n"}}]})")));
  EXPECT_EQ(run(server).dump(), R"({"status":"success","summary":"روز خوبی بود."})");
}

TEST_F(SummarizerTest, AnAnswerThatKeepsComingIsNotCutByTheSilenceLimit) {
  record_today();
  set_key();
  const std::string body = R"({"choices": [{"message": {"content": "آهسته ولی پیوسته"}}]})";
  LoopbackServer server([&](LoopbackServer& s, int fd) {
    const std::string raw = ok(body);
    const std::size_t part = raw.size() / 4;
    for (std::size_t i = 0; i < 4; ++i) {
      LoopbackServer::send_all(fd, raw.substr(i * part, i == 3 ? std::string::npos : part));
      if (i < 3) s.pause(1200ms);
    }
  });
  // Each gap is well below the limit; together they are longer than it.
  EXPECT_EQ(run(server, 3000ms).dump(), R"({"status":"success","summary":"آهسته ولی پیوسته"})");
}

// --- Failures -----------------------------------------------------------

struct FailureCase {
  const char* name;
  std::string raw_answer;  // empty: the server says nothing at all
  std::string message;
  const char* log_message;
  std::string detail;  // part of the details line(s) of the record
};

std::vector<FailureCase> failure_cases() {
  const std::string server_error = "خطای سرور (کد ";
  return {
      {"unauthorised", LoopbackServer::answer("401 Unauthorized",
                                              R"({"error": {"message": "No auth credentials: sk-or-v1-5ec7e7a11ce"}})"),
       INVALID_KEY, LOG_HTTP, "HTTP status 401; answer of 67 bytes not logged"},
      {"unavailable", LoopbackServer::answer("503 Service Unavailable", "busy"), server_error + "503)", LOG_HTTP,
       "HTTP status 503; answer of 4 bytes not logged"},
      {"redirect",
       LoopbackServer::answer("302 Found", "", "Location: http://127.0.0.1:9/api/v1/chat/completions\r\n"),
       server_error + "302)", LOG_HTTP, "HTTP status 302"},
      {"too many requests", LoopbackServer::answer("429 Too Many Requests", ""), server_error + "429)", LOG_HTTP,
       "HTTP status 429"},
      {"not json", ok("<html>oops</html>"), NO_CONNECTION, LOG_OTHER, "not JSON"},
      {"not utf8", ok("{\"choices\": [{\"message\": {\"content\": \"\xff\xfe\"}}]}"), NO_CONNECTION, LOG_OTHER,
       "not JSON"},
      {"no choices", ok(R"({"id": "gen-1"})"), NO_CONNECTION, LOG_OTHER, "no choices"},
      {"empty choices", ok(R"({"choices": []})"), NO_CONNECTION, LOG_OTHER, "no choices"},
      {"choices not a list", ok(R"({"choices": {"message": {"content": "x"}}})"), NO_CONNECTION, LOG_OTHER,
       "no choices"},
      {"no message", ok(R"({"choices": [{"text": "x"}]})"), NO_CONNECTION, LOG_OTHER, "no message content"},
      {"content a number", ok(R"({"choices": [{"message": {"content": 42}}]})"), NO_CONNECTION, LOG_OTHER,
       "not text"},
      {"content null", ok(R"({"choices": [{"message": {"content": null}}]})"), NO_CONNECTION, LOG_OTHER,
       "not text"},
      {"answer not an object", ok(R"([1, 2])"), NO_CONNECTION, LOG_OTHER, "no choices"},
      {"connection closed without answer", "", NO_CONNECTION, LOG_OTHER, "curl error 52"},
  };
}

TEST_F(SummarizerTest, EachFailureGivesItsMessageAndOneLogRecord) {
  record_today();
  set_key();
  for (const FailureCase& c : failure_cases()) {
    SCOPED_TRACE(c.name);
    // The log stays open for the whole process; only what this case adds counts.
    const std::size_t logged_before = log_text().size();
    LoopbackServer server(reply(c.raw_answer));
    const json result = run(server);
    EXPECT_EQ(result, (json{{"status", "error"}, {"message", c.message}}));
    EXPECT_EQ(server.requests().size(), 1u);
    const std::string log = log_text().substr(logged_before);
    EXPECT_EQ(count(log, "[ERROR]"), 1u) << log;
    EXPECT_NE(log.find(c.log_message), std::string::npos) << log;
    EXPECT_NE(log.find(c.detail), std::string::npos) << log;
    EXPECT_EQ(log.find(KEY), std::string::npos) << log;
    EXPECT_EQ(result.dump().find(KEY), std::string::npos);
  }
}

TEST_F(SummarizerTest, SilenceLongerThanTheLimitIsAConnectionFailure) {
  record_today();
  set_key();
  struct Case {
    const char* name;
    std::string sent_before_silence;
  };
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 60\r\n\r\n";
  for (const Case& c : {Case{"before the answer", ""}, Case{"in the middle of the answer", head + "{\"choi"}}) {
    SCOPED_TRACE(c.name);
    // The log stays open for the whole process; only what this case adds counts.
    const std::size_t logged_before = log_text().size();
    LoopbackServer server([&](LoopbackServer& s, int fd) {
      LoopbackServer::send_all(fd, c.sent_before_silence);
      s.pause(30s);  // ends early when the test stops the server
    });
    EXPECT_EQ(run(server, 300ms), (json{{"status", "error"}, {"message", NO_CONNECTION}}));
    const std::string log = log_text().substr(logged_before);
    EXPECT_NE(log.find(LOG_OTHER), std::string::npos) << log;
    EXPECT_NE(log.find("no data for 300 ms"), std::string::npos) << log;
  }
}

TEST_F(SummarizerTest, NothingListeningIsAConnectionFailure) {
  record_today();
  set_key();
  int port = 0;
  {
    LoopbackServer probe(reply(""));
    port = probe.port();
  }
  auto client = platform::make_http_client();
  const json result =
      get_daily_summary("http://127.0.0.1:" + std::to_string(port) + "/api/v1/chat/completions", *client, 5s, clock);
  EXPECT_EQ(result, (json{{"status", "error"}, {"message", NO_CONNECTION}}));
  EXPECT_NE(log_text().find("curl error 7"), std::string::npos) << log_text();
}

TEST(SummarizerHttpClient, RefusesSchemesOtherThanHttpAndHttps) {
  auto client = platform::make_http_client();
  platform::HttpRequest request;
  request.url = "file:///etc/hostname";
  request.body = "{}";
  EXPECT_THROW(client->post(request), platform::HttpError);
}

// --- TLS verification -------------------------------------------------------

// A TLS server on 127.0.0.1 with a self-signed certificate for that address.
// It answers a valid summary to any client that completes the handshake, so
// only certificate verification stands between the client and success.
class SelfSignedTlsServer {
 public:
  explicit SelfSignedTlsServer(const fs::path& folder) {
    const std::string cert = (folder / "cert.pem").string();
    const std::string key = (folder / "key.pem").string();
    const std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                                  "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                  key + "' -out '" + cert + "' >/dev/null 2>&1";
    if (std::system(make_cert.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");

    static const char* script = R"(
import socket, ssl, sys
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(4)
srv.settimeout(30)
print(srv.getsockname()[1], flush=True)
body = b'{"choices": [{"message": {"content": "verification is off"}}]}'
while True:
    conn, _ = srv.accept()
    try:
        tls = ctx.wrap_socket(conn, server_side=True)
        tls.recv(65536)
        tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
        tls.close()
    except (ssl.SSLError, OSError):
        conn.close()
)";
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {"python3", "-c", script, cert.c_str(), key.c_str(), nullptr};
    const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      throw std::runtime_error("python3 could not be started");
    }
    std::string line;
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    close(out[0]);
    port_ = line.empty() ? 0 : std::stoi(line);
  }
  ~SelfSignedTlsServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/api/v1/chat/completions"; }
  int port() const { return port_; }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

TEST_F(SummarizerTest, SelfSignedCertificateIsRefused) {
  record_today();
  set_key();
  SelfSignedTlsServer server(dir);
  ASSERT_NE(server.port(), 0);
  auto client = platform::make_http_client();
  const json result = get_daily_summary(server.url(), *client, 5s, clock);
  EXPECT_EQ(result, (json{{"status", "error"}, {"message", NO_CONNECTION}}));
  const std::string log = log_text();
  EXPECT_NE(log.find(LOG_OTHER), std::string::npos) << log;
  EXPECT_NE(log.find("certificate"), std::string::npos) << log;
  EXPECT_EQ(log.find(KEY), std::string::npos) << log;
}

}  // namespace
}  // namespace orvanta::testing
