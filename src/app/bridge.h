// The bridge between the dashboard page and the Api: one method table, the
// dispatcher that checks a call against it, and the text-level request
// handler. Every transport (the web view's message handler, the HTTP test
// tool) goes through handle_request or dispatch, so all of them see the same
// methods, the same argument checks and the same failure texts.
#pragma once

#include <stdexcept>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "app/api.h"

namespace orvanta::app {

// A bridge call that failed; what() is the short text the page sees.
struct CallError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The one entry of every transport: method name + JSON array of positional
// arguments -> the method's JSON result. Unknown or private names, a wrong
// number or kind of arguments, and failures of unguarded methods throw
// CallError; nothing else escapes.
json dispatch(Api& api, std::string_view method, const json& args);

// Waits until no call is being dispatched, at most `limit`; false when one
// still runs then. A program ends only after the calls in flight finished:
// they read module state that the end of the program frees.
bool wait_for_calls(std::chrono::milliseconds limit);

// The method names in the order of the class.
const std::vector<std::string>& method_names();

// Runs one request text {"method": name, "args": [...]} through dispatch and
// gives the result's JSON text (broken UTF-8 in a text is replaced, never a
// failure). Throws CallError with a short message.
std::string handle_request(Api& api, std::string_view request);

// The JSON text of a result as every transport sends it.
std::string answer_text(const json& result);

}  // namespace orvanta::app
