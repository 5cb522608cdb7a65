// The dashboard's transport on Windows: the portable HTTP front (what each
// request means) served on 127.0.0.1 to a browser window, with a secret of
// this launch's own from the system's generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dashboard_http.h"
#include "platform.h"

namespace orvanta::platform::win32 {

// The portable front, named here as the Windows transport uses it.
using app::DashboardRoutes;
using app::HttpIn;
using app::HttpOut;

// 32 random bytes from the system's generator as 64 hex digits.
std::string random_secret();

// Listens on 127.0.0.1 at a free port from construction until destruction;
// each connection is answered on a thread of its own (at most a few at once).
// Throws std::runtime_error when it cannot listen.
class DashboardServer {
 public:
  DashboardServer(const std::filesystem::path& page, RequestHandler handler);
  ~DashboardServer();
  DashboardServer(const DashboardServer&) = delete;
  DashboardServer& operator=(const DashboardServer&) = delete;

  std::string open_url() const;

  // What the listening thread and the connections' threads share.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvanta::platform::win32
