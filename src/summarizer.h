// The AI day summary: today's totals and open tasks sent to the OpenRouter
// chat-completion service; every failure becomes a Persian message.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common.h"
#include "platform.h"

namespace orvanta::summarizer {

inline constexpr std::string_view OPENROUTER_URL = "https://openrouter.ai/api/v1/chat/completions";
inline constexpr std::string_view DEFAULT_MODEL = "openai/gpt-4o-mini";
inline constexpr int REQUEST_TIMEOUT_SECONDS = 20;

// The text sent to the service: today's category totals and, unless the user
// left them out (ai_summary_include_tasks), the open tasks' names. nullopt
// when there is nothing recorded today.
std::optional<std::string> build_prompt(const Clock& clock = system_clock());

// Record with status "no_api_key", "no_data", "success" (+summary) or
// "error" (+message).
json get_daily_summary();

// The same work against a given address, HTTP client and silence limit.
json get_daily_summary(std::string_view url, platform::HttpClient& client,
                       std::chrono::milliseconds idle_timeout =
                           std::chrono::seconds(REQUEST_TIMEOUT_SECONDS),
                       const Clock& clock = system_clock());

// The request body: {"model": ..., "messages": [...]}, non-ASCII escaped.
std::string build_request_body(const std::string& model, const std::string& prompt);

}  // namespace orvanta::summarizer
