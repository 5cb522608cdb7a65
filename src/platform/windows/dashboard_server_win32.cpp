// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/windows/dashboard_server_win32.h"

#include <bcrypt.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common.h"
#include "logger.h"
#include "platform/windows/win32_text.h"

namespace orvanta::platform::win32 {

namespace fs = std::filesystem;

namespace {

// More connections than a browser opens to one host at once.
constexpr int MAX_CONNECTIONS = 16;
constexpr DWORD SOCKET_TIMEOUT_MS = 10000;

}  // namespace

std::string random_secret() {
  unsigned char bytes[32];
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw std::runtime_error("the system's random generator failed");
  static const char* HEX = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 15]);
  }
  return out;
}

// --- Sockets --------------------------------------------------------------------

struct DashboardServer::State {
  std::unique_ptr<DashboardRoutes> routes;
  SOCKET listener = INVALID_SOCKET;
  std::thread acceptor;
  std::atomic<int> connections{0};
};

namespace {

bool send_all(SOCKET s, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size() - sent, 1 << 20));
    const int n = send(s, data.data() + sent, chunk, 0);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void serve_connection(SOCKET s, const DashboardRoutes& routes) {
  const DWORD timeout = SOCKET_TIMEOUT_MS;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  HttpIn request;
  const int refused = app::read_request(
      [s](char* buffer, std::size_t n) -> long { return recv(s, buffer, static_cast<int>(n), 0); }, request);
  if (refused < 0) return;
  HttpOut answer;
  try {
    answer = refused != 0 ? app::text_answer(refused, app::status_reason(refused)) : routes.respond(request);
  } catch (const std::exception& e) {
    logger::get_logger("main").exception("dashboard request failed");
    answer = app::text_answer(500, "internal error");
  }
  send_all(s, app::response_bytes(answer, request.method != "HEAD"));
  shutdown(s, SD_SEND);
  // Let the peer read the answer before the socket goes.
  char drain[512];
  while (recv(s, drain, sizeof drain, 0) > 0) {
  }
}

// Waits for a connection on the (non-blocking) listener with a bounded
// select before each accept, so accept itself never waits: a blocking
// accept under Wine can miss the connection it was woken for and go on
// waiting while the request sits unread. A wait that ends with nothing is
// simply asked again, once a second at most.
void accept_loop(std::shared_ptr<DashboardServer::State> state) {
  for (;;) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(state->listener, &ready);
    timeval bound{1, 0};
    const int waiting = select(0, &ready, nullptr, nullptr, &bound);
    if (waiting == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEINTR) continue;
      return;  // the listener was closed
    }
    if (waiting == 0) continue;
    sockaddr_in peer{};
    int length = sizeof peer;
    const SOCKET s = accept(state->listener, reinterpret_cast<sockaddr*>(&peer), &length);
    if (s == INVALID_SOCKET) {
      const int error = WSAGetLastError();
      if (error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAECONNRESET) continue;
      return;  // the listener was closed
    }
    // An accepted socket inherits the listener's mode; a connection is
    // served with blocking calls under the socket timeouts.
    u_long blocking = 0;
    ioctlsocket(s, FIONBIO, &blocking);
    // Bound to 127.0.0.1, so only this machine can connect; the peer is
    // checked all the same.
    if (peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK) ||
        state->connections.load() >= MAX_CONNECTIONS) {
      closesocket(s);
      continue;
    }
    ++state->connections;
    try {
      std::thread([state, s] {
        serve_connection(s, *state->routes);
        closesocket(s);
        --state->connections;
      }).detach();
    } catch (...) {
      closesocket(s);
      --state->connections;
    }
  }
}

}  // namespace

DashboardServer::DashboardServer(const fs::path& page, RequestHandler handler) : state_(std::make_shared<State>()) {
  WSADATA wsa{};
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) throw std::runtime_error("WSAStartup failed");
  state_->listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (state_->listener == INVALID_SOCKET)
    throw std::runtime_error("socket: " + error_text(static_cast<DWORD>(WSAGetLastError())));
  // No other program may take over the port while we hold it.
  const BOOL exclusive = TRUE;
  setsockopt(state_->listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int length = sizeof addr;
  if (bind(state_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(state_->listener, SOMAXCONN) != 0 ||
      getsockname(state_->listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    const DWORD error = static_cast<DWORD>(WSAGetLastError());
    closesocket(state_->listener);
    throw std::runtime_error("cannot listen on 127.0.0.1: " + error_text(error));
  }
  u_long non_blocking = 1;
  ioctlsocket(state_->listener, FIONBIO, &non_blocking);
  state_->routes = std::make_unique<DashboardRoutes>(page, random_secret(), ntohs(addr.sin_port), std::move(handler));
  state_->acceptor = std::thread(accept_loop, state_);
}

DashboardServer::~DashboardServer() {
  closesocket(state_->listener);
  if (state_->acceptor.joinable()) state_->acceptor.join();
}

std::string DashboardServer::open_url() const { return state_->routes->open_url(); }

}  // namespace orvanta::platform::win32
