// Console control events for the tracker's own process. Windows runs the
// handler on a thread of its own. Ctrl+C and Ctrl+Break only ask the tracker
// to stop; for a closed console, log-off and shut-down Windows ends the
// process as soon as the handler returns, so the handler waits until the
// tracker has written its open segment and then ends the process itself with
// success.
#include <mutex>

#include "platform.h"
#include "platform/windows/win32_text.h"

namespace orvanta::platform {

namespace {

// Longer than any write of one segment; Windows itself allows about 5 s
// after a console is closed.
constexpr DWORD FINISH_WAIT_MS = 10000;

std::mutex watch_mutex;
std::function<void()> stop_request;  // empty when nothing is watched
HANDLE finished = nullptr;           // set when the watch is dropped

void request_stop() {
  std::lock_guard lock(watch_mutex);
  if (stop_request) stop_request();
}

BOOL WINAPI on_console_event(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      request_stop();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      request_stop();
      HANDLE done = nullptr;
      {
        std::lock_guard lock(watch_mutex);
        done = finished;
      }
      if (done) WaitForSingleObject(done, FINISH_WAIT_MS);
      ExitProcess(0);
    }
    default:
      return FALSE;
  }
}

class ConsoleWatch final : public TerminationWatch {
 public:
  explicit ConsoleWatch(std::function<void()> request) {
    {
      std::lock_guard lock(watch_mutex);
      stop_request = std::move(request);
      // Manual reset and never closed: a handler may still be waiting on it
      // while the process ends.
      if (!finished) finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      ResetEvent(finished);
    }
    // A parent that started us in a new process group turned Ctrl+C off;
    // the user's Ctrl+C must still end the tracker cleanly.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(on_console_event, TRUE);
  }

  ~ConsoleWatch() override {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    std::lock_guard lock(watch_mutex);
    stop_request = nullptr;
    if (finished) SetEvent(finished);
  }
};

}  // namespace

std::unique_ptr<TerminationWatch> watch_termination(std::function<void()> request) {
  return std::make_unique<ConsoleWatch>(std::move(request));
}

}  // namespace orvanta::platform
