// The HTTPS client on libcurl: one POST per call on its own easy handle,
// certificates and host names verified, redirects never followed, a limit on
// connecting and a separate limit on silence while the answer is awaited.
#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform.h"

namespace orvanta::platform {
namespace {

using steady = std::chrono::steady_clock;

// Answers larger than this are refused rather than held in memory.
constexpr std::size_t MAX_ANSWER_BYTES = 8 * 1024 * 1024;

void global_init_once() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    throw HttpError(std::string("libcurl could not be initialised: ") + curl_easy_strerror(result));
  }
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer {
  CURL* handle = nullptr;
  std::string body;
  bool too_large = false;
  std::chrono::milliseconds idle_timeout{0};
  // Silence is measured only once the request is on its way; connecting
  // (TCP and TLS) is bounded by the connect limit instead.
  bool sending = false;
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  steady::time_point last_activity{};
  bool went_silent = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->body.size() + n > MAX_ANSWER_BYTES) {
    t->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  t->body.append(data, n);
  return n;
}

// Called by libcurl frequently while data moves and about once a second
// while nothing does; a non-zero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = steady::now();
  if (!t->sending) {
    curl_off_t pretransfer = 0;
    if (curl_easy_getinfo(t->handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) != CURLE_OK ||
        pretransfer == 0) {
      return 0;
    }
    t->sending = true;
    t->last_activity = now;
  }
  if (down_now != t->last_down || up_now != t->last_up) {
    t->last_down = down_now;
    t->last_up = up_now;
    t->last_activity = now;
    return 0;
  }
  if (now - t->last_activity >= t->idle_timeout) {
    t->went_silent = true;
    return 1;
  }
  return 0;
}

bool has_line_break(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

template <typename T>
void set(CURL* h, CURLoption option, T value) {
  const CURLcode rc = curl_easy_setopt(h, option, value);
  if (rc != CURLE_OK) {
    throw HttpError(std::string("libcurl option could not be set: ") + curl_easy_strerror(rc));
  }
}

class CurlHttpClient : public HttpClient {
 public:
  HttpResponse post(const HttpRequest& request) override {
    global_init_once();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) throw HttpError("libcurl could not create a transfer");
    CURL* h = easy.get();

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
      // A line break would let a value smuggle further header lines in.
      if (has_line_break(name) || has_line_break(value)) {
        throw HttpError("header " + (has_line_break(name) ? std::string("name") : name) +
                        " contains a line break");
      }
      append_header(headers, name + ": " + value);
    }
    // Without this, libcurl waits for a "100 Continue" before larger bodies.
    append_header(headers, "Expect:");

    Transfer t;
    t.handle = h;
    t.idle_timeout = request.idle_timeout;
    char error_text[CURL_ERROR_SIZE] = {};

    set(h, CURLOPT_ERRORBUFFER, error_text);
    set(h, CURLOPT_URL, request.url.c_str());
    set(h, CURLOPT_PROTOCOLS_STR, "https,http");
    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_FOLLOWLOCATION, 0L);
    set(h, CURLOPT_SSL_VERIFYPEER, 1L);
    set(h, CURLOPT_SSL_VERIFYHOST, 2L);
    set(h, CURLOPT_POST, 1L);
    set(h, CURLOPT_POSTFIELDS, request.body.data());
    set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(h, CURLOPT_HTTPHEADER, headers.get());
    set(h, CURLOPT_USERAGENT, "Orvanta");
    set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    set(h, CURLOPT_WRITEFUNCTION, &on_data);
    set(h, CURLOPT_WRITEDATA, &t);
    set(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(h, CURLOPT_XFERINFODATA, &t);
    set(h, CURLOPT_NOPROGRESS, 0L);

    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) throw HttpError(describe_failure(rc, error_text, t));

    HttpResponse response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(t.body);
    return response;
  }

 private:
  static void append_header(std::unique_ptr<curl_slist, SlistDeleter>& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) throw HttpError("out of memory while building the request headers");
    list.release();
    list.reset(grown);
  }

  static std::string describe_failure(CURLcode rc, const char* error_text, const Transfer& t) {
    std::string text = "curl error " + std::to_string(static_cast<int>(rc)) + " (" +
                       curl_easy_strerror(rc) + ")";
    if (t.went_silent) {
      text += ": no data for " + std::to_string(t.idle_timeout.count()) + " ms";
    } else if (t.too_large) {
      text += ": the answer is larger than " + std::to_string(MAX_ANSWER_BYTES) + " bytes";
    } else if (error_text[0] != '\0') {
      text += std::string(": ") + error_text;
    }
    return text;
  }
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client() { return std::make_unique<CurlHttpClient>(); }

}  // namespace orvanta::platform
