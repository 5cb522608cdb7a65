// SIGINT and SIGTERM for the tracker's own process: both are blocked in every
// thread and taken by one thread in sigwait, which may then do anything (a
// signal handler could not even take a lock).
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "platform.h"

namespace orvanta::platform {

namespace {

class SignalWatch final : public TerminationWatch {
 public:
  explicit SignalWatch(std::function<void()> request_stop) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    // Threads started later inherit the mask, so only the waiter takes them.
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    waiter_ = std::thread([this, request_stop = std::move(request_stop)] {
      int signal_number = 0;
      sigwait(&set_, &signal_number);
      received_ = true;
      if (!finished_) request_stop();
    });
  }

  ~SignalWatch() override {
    finished_ = true;
    // Wakes the waiter when the work ended without a signal.
    if (!received_) pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
  }

 private:
  sigset_t set_{};
  std::atomic<bool> received_{false};
  std::atomic<bool> finished_{false};
  std::thread waiter_;
};

}  // namespace

std::unique_ptr<TerminationWatch> watch_termination(std::function<void()> request_stop) {
  return std::make_unique<SignalWatch>(std::move(request_stop));
}

}  // namespace orvanta::platform
