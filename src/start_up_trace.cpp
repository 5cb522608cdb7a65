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
  std::FILE* out = output.load();
  if (out == nullptr) return;
  // The wall clock, so the moments line up with the launcher's own.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::lock_guard lock(marked_mutex);
  if (!marked.emplace(step).second) return;
  std::fprintf(out, "start-up %.*s %lld\n", static_cast<int>(step.size()), step.data(), static_cast<long long>(now));
  std::fflush(out);
}

}  // namespace orvanta::start_up_trace
