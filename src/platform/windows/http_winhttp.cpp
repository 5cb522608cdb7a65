// HTTPS client on WinHTTP: certificates and host names are verified by the
// system (no security flags are relaxed) and redirects are never followed.

#include <memory>
#include <string>

#include "platform.h"
#include "platform/windows/win32_text.h"
// After <windows.h>, which win32_text.h brings in.
#include <winhttp.h>

namespace orvanta::platform {

namespace {

// Answers larger than this are refused rather than held in memory.
constexpr std::size_t MAX_ANSWER_BYTES = 8 * 1024 * 1024;

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

struct InternetHandle {
  HINTERNET h = nullptr;
  ~InternetHandle() {
    if (h) WinHttpCloseHandle(h);
  }
};

[[noreturn]] void fail(const char* what) {
  throw HttpError(std::string(what) + ": " + win32::error_text(GetLastError()));
}

class WinHttpClient final : public HttpClient {
 public:
  HttpResponse post(const HttpRequest& request) override {
    std::wstring url = win32::widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) fail("WinHttpCrackUrl");
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

    InternetHandle session{WinHttpOpen(L"Orvanta", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
    if (!session.h) fail("WinHttpOpen");
    int connect_ms = static_cast<int>(request.connect_timeout.count());
    int idle_ms = static_cast<int>(request.idle_timeout.count());
    if (!WinHttpSetTimeouts(session.h, connect_ms, connect_ms, idle_ms, idle_ms)) fail("WinHttpSetTimeouts");
    InternetHandle connection{WinHttpConnect(session.h, host.c_str(), parts.nPort, 0)};
    if (!connection.h) fail("WinHttpConnect");
    InternetHandle req{WinHttpOpenRequest(connection.h, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0)};
    if (!req.h) fail("WinHttpOpenRequest");
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(req.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never)))
      fail("WinHttpSetOption");
    // The wait for the answer's headers has a limit of its own (90 s unless
    // set), apart from the receive limit above; the silence limit covers it.
    DWORD header_wait_ms = static_cast<DWORD>(idle_ms);
    if (!WinHttpSetOption(req.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &header_wait_ms, sizeof(header_wait_ms)))
      fail("WinHttpSetOption");

    std::wstring headers;
    for (const auto& [name, value] : request.headers) {
      // The headers travel as one CRLF-separated block: a line break would let
      // a value smuggle further header lines in.
      if (has_line_break(name) || has_line_break(value))
        throw HttpError("header " + (has_line_break(name) ? std::string("name") : name) + " contains a line break");
      headers += win32::widen(name) + L": " + win32::widen(value) + L"\r\n";
    }
    if (!WinHttpSendRequest(req.h, headers.c_str(), static_cast<DWORD>(headers.size()),
                            const_cast<char*>(request.body.data()), static_cast<DWORD>(request.body.size()),
                            static_cast<DWORD>(request.body.size()), 0))
      fail("WinHttpSendRequest");
    if (!WinHttpReceiveResponse(req.h, nullptr)) fail("WinHttpReceiveResponse");

    DWORD status = 0, size = sizeof(status);
    if (!WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      fail("WinHttpQueryHeaders");

    HttpResponse response;
    response.status = static_cast<long>(status);
    for (;;) {
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(req.h, &available)) fail("WinHttpQueryDataAvailable");
      if (available == 0) break;
      if (response.body.size() + available > MAX_ANSWER_BYTES)
        throw HttpError("the answer is larger than " + std::to_string(MAX_ANSWER_BYTES) + " bytes");
      size_t old = response.body.size();
      response.body.resize(old + available);
      DWORD read = 0;
      if (!WinHttpReadData(req.h, response.body.data() + old, available, &read)) fail("WinHttpReadData");
      response.body.resize(old + read);
      if (read == 0) break;
    }
    return response;
  }
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client() { return std::make_unique<WinHttpClient>(); }

}  // namespace orvanta::platform
