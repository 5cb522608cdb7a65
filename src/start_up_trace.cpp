#include "start_up_trace.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>

namespace orvanta::start_up_trace {

namespace {

std::atomic<std::FILE*> output{nullptr};
std::mutex marked_mutex;
std::set<std::string, std::less<>> marked;

}  // namespace

void enable(std::FILE* out) { output = out; }

void mark(std::string_view step) {
  if (output.load() == nullptr) return;
  // The wall clock, so the moments line up with the launcher's own.
  mark_at(step, std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count());
}

void mark_at(std::string_view step, long long now) {
  std::FILE* out = output.load();
  if (out == nullptr) return;
  std::lock_guard lock(marked_mutex);
  if (!marked.emplace(step).second) return;
  const std::string line = "start-up " + std::string(step) + " " + std::to_string(now) + "\n";
  std::fputs(line.c_str(), out);
  std::fflush(out);
}

}  // namespace orvanta::start_up_trace
