#include "app/bridge.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cstddef>
#include <functional>
#include <utility>

#include "start_up_trace.h"

namespace orvanta::app {

namespace {

using Handler = std::function<json(Api&, const json&)>;

struct Method {
  std::string name;
  std::size_t arity;
  Handler call;
};

template <json (Api::*F)()>
Method m0(std::string name) {
  return {std::move(name), 0, [](Api& a, const json&) { return (a.*F)(); }};
}
template <json (Api::*F)(const json&)>
Method m1(std::string name) {
  return {std::move(name), 1, [](Api& a, const json& args) { return (a.*F)(args[0]); }};
}
template <json (Api::*F)(const json&, const json&)>
Method m2(std::string name) {
  return {std::move(name), 2, [](Api& a, const json& args) { return (a.*F)(args[0], args[1]); }};
}
template <json (Api::*F)(const json&, const json&, const json&)>
Method m3(std::string name) {
  return {std::move(name), 3, [](Api& a, const json& args) { return (a.*F)(args[0], args[1], args[2]); }};
}
template <json (Api::*F)(const json&, const json&, const json&, const json&)>
Method m4(std::string name) {
  return {std::move(name), 4, [](Api& a, const json& args) { return (a.*F)(args[0], args[1], args[2], args[3]); }};
}

json call_batch(Api& api, const json& calls);

// The page's own start-up moments ({"step": milliseconds since the epoch}),
// added to the trace. Only short lower-case names with whole numbers are
// kept, at most a handful: the trace is a benchmark's input, not a log.
void note_page_moments(const json& moments) {
  if (!moments.is_object()) return;
  constexpr std::size_t MAX_MOMENTS = 16;
  constexpr std::size_t MAX_NAME = 24;
  std::size_t kept = 0;
  for (const auto& [name, at] : moments.items()) {
    if (kept == MAX_MOMENTS) break;
    const bool plain = !name.empty() && name.size() <= MAX_NAME &&
                       std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
    if (!plain || !at.is_number_integer()) continue;
    start_up_trace::mark_at("page-" + name, at.get<long long>());
    ++kept;
  }
}

// One table, in the order of the class, then the batch of several calls, the
// page's word that its first data is on screen (for the start-up trace) and
// the later methods, each added at the end.
// Never destroyed: a call still running on a worker thread when the program
// ends must not find the table freed by the exit's destructors.
const std::vector<Method>& methods() {
  static const std::vector<Method>& table = *new std::vector<Method>{
      m0<&Api::get_today_summary>("get_today_summary"),
      m0<&Api::get_today_raw>("get_today_raw"),
      m0<&Api::is_tracking>("is_tracking"),
      m0<&Api::get_week_summary>("get_week_summary"),
      m0<&Api::get_streak>("get_streak"),
      m1<&Api::update_streak_threshold>("update_streak_threshold"),
      m0<&Api::get_goals>("get_goals"),
      m2<&Api::save_goal>("save_goal"),
      m1<&Api::remove_goal>("remove_goal"),
      m0<&Api::get_goals_progress>("get_goals_progress"),
      m0<&Api::get_week_comparison>("get_week_comparison"),
      m0<&Api::get_tasks>("get_tasks"),
      m0<&Api::get_categories>("get_categories"),
      m2<&Api::add_task>("add_task"),
      m1<&Api::complete_task>("complete_task"),
      m0<&Api::get_settings>("get_settings"),
      m1<&Api::save_api_key>("save_api_key"),
      m0<&Api::get_ai_summary>("get_ai_summary"),
      m1<&Api::update_poll_interval>("update_poll_interval"),
      m1<&Api::toggle_startup>("toggle_startup"),
      m0<&Api::get_category_rules>("get_category_rules"),
      m2<&Api::add_category_rule>("add_category_rule"),
      m1<&Api::remove_category_rule>("remove_category_rule"),
      m0<&Api::export_csv>("export_csv"),
      m0<&Api::get_tracking_problems>("get_tracking_problems"),
      m1<&Api::update_idle_threshold>("update_idle_threshold"),
      m0<&Api::reset_settings>("reset_settings"),
      m2<&Api::get_period_report>("get_period_report"),
      m2<&Api::get_period_categories>("get_period_categories"),
      m1<&Api::get_day_timeline>("get_day_timeline"),
      m0<&Api::get_tracking_status>("get_tracking_status"),
      m1<&Api::set_tracking>("set_tracking"),
      m1<&Api::pause_tracking>("pause_tracking"),
      m1<&Api::set_week_start>("set_week_start"),
      m2<&Api::set_category_color>("set_category_color"),
      m3<&Api::save_goal_with_kind>("save_goal_with_kind"),
      m2<&Api::export_csv_period>("export_csv_period"),
      m0<&Api::get_title_rules>("get_title_rules"),
      m1<&Api::save_title_rules>("save_title_rules"),
      m1<&Api::preview_title_rule>("preview_title_rule"),
      m2<&Api::preview_reapply>("preview_reapply"),
      m2<&Api::reapply_rules>("reapply_rules"),
      m0<&Api::undo_category_change>("undo_category_change"),
      m2<&Api::get_segments>("get_segments"),
      m2<&Api::set_segment_category>("set_segment_category"),
      m4<&Api::recategorize_matching>("recategorize_matching"),
      m1<&Api::delete_segment>("delete_segment"),
      m2<&Api::delete_period>("delete_period"),
      m0<&Api::undo_deletion>("undo_deletion"),
      m0<&Api::get_undo_state>("get_undo_state"),
      m2<&Api::get_unclassified>("get_unclassified"),
      m4<&Api::assign_category>("assign_category"),
      m0<&Api::get_privacy>("get_privacy"),
      m1<&Api::save_privacy>("save_privacy"),
      m0<&Api::get_ai_summary_preview>("get_ai_summary_preview"),
      m4<&Api::get_segment_page>("get_segment_page"),
      m0<&Api::get_finished_tasks>("get_finished_tasks"),
      m1<&Api::reopen_task>("reopen_task"),
      m1<&Api::set_rest_days>("set_rest_days"),
      m3<&Api::get_period_categories_until>("get_period_categories_until"),
      m1<&Api::set_day_starts_at>("set_day_starts_at"),
      {"call_batch", 1, [](Api& a, const json& args) { return call_batch(a, args[0]); }},
      {"note_first_data_drawn", 1,
       [](Api&, const json& args) {
         start_up_trace::mark("drawn");
         note_page_moments(args[0]);
         return json(nullptr);
       }},
      m1<&Api::set_alerts>("set_alerts"),
      m0<&Api::take_goal_to_show>("take_goal_to_show"),
      m0<&Api::choose_import_file>("choose_import_file"),
      m2<&Api::preview_import>("preview_import"),
      m2<&Api::import_history>("import_history"),
      m0<&Api::undo_import>("undo_import"),
      m0<&Api::get_sync_state>("get_sync_state"),
      m0<&Api::choose_sync_folder>("choose_sync_folder"),
      m2<&Api::enable_sync>("enable_sync"),
      m0<&Api::disable_sync>("disable_sync"),
      m1<&Api::set_device_name>("set_device_name"),
      m1<&Api::set_sync_titles>("set_sync_titles"),
      m0<&Api::sync_now>("sync_now"),
      m1<&Api::set_device_view>("set_device_view"),
  };
  return table;
}

// Failure texts reach the page as they are; keep them short and whole UTF-8.
std::string short_text(std::string_view s) {
  constexpr std::size_t MAX = 300;
  if (s.size() <= MAX) return std::string(s);
  std::size_t cut = MAX;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "...";
}

// Every argument is a plain value; one nested deeper than this is refused
// before a recursive copy or serialisation of it could exhaust the stack.
constexpr std::size_t MAX_ARGUMENT_DEPTH = 64;

bool nested_too_deep(const json& args) {
  std::vector<std::pair<const json*, std::size_t>> pending = {{&args, 1}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    if (depth > MAX_ARGUMENT_DEPTH) return true;
    for (const auto& child : *value) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

// A batch holds at most this many calls.
constexpr std::size_t MAX_BATCH = 64;

// Several calls in one round trip: [[method, [args]], ...] answers
// [{"result": ...} or {"error": text}, ...] in the same order, each call
// dispatched on its own as if it came alone, so one failure fails only its
// own entry. The page's start and refresh need a dozen answers at once; one
// message instead of a dozen saves the web view a round trip each.
json call_batch(Api& api, const json& calls) {
  if (!calls.is_array()) throw CallError("call_batch takes a list of calls");
  if (calls.size() > MAX_BATCH)
    throw CallError("call_batch takes at most " + std::to_string(MAX_BATCH) + " calls, got " +
                    std::to_string(calls.size()));
  json answers = json::array();
  for (const json& entry : calls) {
    try {
      if (!entry.is_array() || entry.empty() || entry.size() > 2 || !entry[0].is_string())
        throw CallError("each call is [method, [arguments]]");
      const std::string& method = entry[0].get_ref<const std::string&>();
      if (method == "call_batch") throw CallError("call_batch cannot hold another batch");
      answers.push_back({{"result", dispatch(api, method, entry.size() == 2 ? entry[1] : json::array())}});
    } catch (const CallError& e) {
      answers.push_back({{"error", e.what()}});
    }
  }
  return answers;
}

}  // namespace

const std::vector<std::string>& method_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& m : methods()) out.push_back(m.name);
    return out;
  }();
  return names;
}

namespace {

// Calls being dispatched now (never destroyed, like the table).
struct InFlight {
  std::mutex mutex;
  std::condition_variable idle;
  int count = 0;
};
InFlight& in_flight() {
  static InFlight& calls = *new InFlight;
  return calls;
}

struct CountedCall {
  CountedCall() {
    std::lock_guard lock(in_flight().mutex);
    ++in_flight().count;
  }
  ~CountedCall() {
    std::lock_guard lock(in_flight().mutex);
    if (--in_flight().count == 0) in_flight().idle.notify_all();
  }
  CountedCall(const CountedCall&) = delete;
  CountedCall& operator=(const CountedCall&) = delete;
};

}  // namespace

bool wait_for_calls(std::chrono::milliseconds limit) {
  std::unique_lock lock(in_flight().mutex);
  return in_flight().idle.wait_for(lock, limit, [] { return in_flight().count == 0; });
}

json dispatch(Api& api, std::string_view method, const json& args) {
  const CountedCall counted;
  const auto& table = methods();
  const auto found = std::find_if(table.begin(), table.end(),
                                  [&](const Method& m) { return m.name == method; });
  if (found == table.end()) throw CallError("unknown method: " + short_text(method));
  if (!args.is_array()) throw CallError("arguments must be a list");
  if (nested_too_deep(args)) throw CallError("arguments are nested too deeply");
  if (args.size() > found->arity)
    throw CallError(found->name + " takes " + std::to_string(found->arity) + " argument(s), got " +
                    std::to_string(args.size()));
  // Missing trailing arguments count as null.
  json padded = args;
  while (padded.size() < found->arity) padded.push_back(nullptr);
  try {
    json result = found->call(api, padded);
    if (method == "get_period_report") start_up_trace::mark("report");
    return result;
  } catch (const CallError&) {
    throw;
  } catch (const std::exception& e) {
    throw CallError(short_text(e.what()));
  } catch (...) {
    throw CallError("unexpected failure");
  }
}

std::string answer_text(const json& result) {
  // Window titles can hold broken UTF-8; never let that fail the answer.
  return result.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string handle_request(Api& api, std::string_view request) {
  start_up_trace::mark("call");
  json parsed = json::parse(request, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) throw CallError("the request is not a JSON object");
  auto method = parsed.find("method");
  if (method == parsed.end() || !method->is_string()) throw CallError("the request names no method");
  // Moved, not copied: copying is recursive and a deeply nested list could
  // exhaust the stack before the dispatcher refuses it.
  auto found = parsed.find("args");
  json args = found == parsed.end() ? json::array() : std::move(*found);
  if (!args.is_array()) throw CallError("the arguments must be a list");
  return answer_text(dispatch(api, method->get<std::string>(), args));
}

}  // namespace orvanta::app
