#include "summarizer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db.h"
#include "logger.h"
#include "privacy.h"
#include "settings.h"

namespace orvanta::summarizer {
namespace {

// The request, in Persian as the user reads it on the page's preview.
constexpr std::string_view PROMPT_OPENING =
    "داده\u200cهای زیر مربوط به فعالیت امروز کاربر در رایانه است:";
constexpr std::string_view PROMPT_MINUTES = " دقیقه";
constexpr std::string_view PROMPT_TASKS_HEADING = "کارهای باز:";
constexpr std::string_view PROMPT_TASK_CATEGORY = " (دسته: ";
constexpr std::string_view PROMPT_INSTRUCTION =
    "لطفاً یک خلاصهٔ کوتاه، "
    "دوستانه و انگیزشی از "
    "روز کاربر به زبان فارسی "
    "در ۲ تا ۳ جمله بنویس. "
    "به نکات مثبت و قابل "
    "بهبود اشاره کن.";

constexpr std::string_view LOG_HTTP_ERROR = "\u062e\u0637\u0627\u06cc HTTP \u0627\u0632 OpenRouter";
constexpr std::string_view LOG_OTHER_FAILURE =
    "\u062e\u0637\u0627 \u062f\u0631 \u06af\u0631\u0641\u062a\u0646 \u062e\u0644\u0627\u0635\u0647 \u0627\u0632 OpenRouter";
constexpr std::string_view MESSAGE_INVALID_KEY =
    "\u06a9\u0644\u06cc\u062f API \u0646\u0627\u0645\u0639\u062a\u0628\u0631\u0647.";
constexpr std::string_view MESSAGE_SERVER_ERROR = "\u062e\u0637\u0627\u06cc \u0633\u0631\u0648\u0631 (\u06a9\u062f ";
constexpr std::string_view MESSAGE_NO_CONNECTION =
    "\u0627\u062a\u0635\u0627\u0644 \u0628\u0647 \u0633\u0631\u0648\u06cc\u0633 \u0647\u0648\u0634 "
    "\u0645\u0635\u0646\u0648\u0639\u06cc \u0628\u0631\u0642\u0631\u0627\u0631 \u0646\u0634\u062f.";

const logger::Logger& log() {
  static const logger::Logger& instance = logger::get_logger("summarizer");
  return instance;
}

// An answer that arrived but cannot be used.
struct UnusableAnswer : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Next code point of UTF-8 text at `i`, advancing `i`; malformed or
// overlong sequences yield U+FFFD and advance by one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  }
  if (length == 0 || i + length > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += length;
  return cp;
}

void append_u_escape(std::string& out, unsigned unit) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(unit >> shift) & 0xF];
}

// A JSON string literal in pure ASCII: every non-ASCII character as \u
// escapes (a surrogate pair beyond U+FFFF), control characters escaped.
std::string json_ascii_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = next_code_point(text, i);
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\b': out += "\\b"; break;
      case U'\f': out += "\\f"; break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          append_u_escape(out, cp);
        } else if (cp < 0x80) {
          out += static_cast<char>(cp);
        } else if (cp <= 0xFFFF) {
          append_u_escape(out, cp);
        } else {
          const char32_t v = cp - 0x10000;
          append_u_escape(out, 0xD800 + (v >> 10));
          append_u_escape(out, 0xDC00 + (v & 0x3FF));
        }
    }
  }
  out += '"';
  return out;
}

std::string api_key_of(const json& settings) {
  const auto it = settings.find(settings::keys::API_KEY);
  if (it == settings.end() || !it->is_string()) return {};
  return trim(it->get<std::string>());
}

std::string model_of(const json& settings) {
  const auto it = settings.find(settings::keys::MODEL);
  if (it != settings.end() && it->is_string() && !it->get<std::string>().empty()) {
    return it->get<std::string>();
  }
  return std::string(DEFAULT_MODEL);
}

bool has_control_character(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Error answers may quote what was sent; the key never reaches the log.
std::string redacted(std::string text, const std::string& key) {
  if (!key.empty()) {
    for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos)) {
      text.replace(pos, key.size(), "***");
    }
  }
  return text;
}

std::string http_error_details(const platform::HttpResponse& response) {
  // The answer itself is never logged: an error answer may quote the key it
  // was sent, whole, cut, or escaped, and no blanking catches every form.
  std::string details = "HTTP status " + std::to_string(response.status);
  if (!response.body.empty()) details += "; answer of " + std::to_string(response.body.size()) + " bytes not logged";
  return details;
}

std::string summary_text(const std::string& answer) {
  json parsed;
  try {
    parsed = json::parse(answer);
  } catch (const json::exception& e) {
    throw UnusableAnswer(std::string("the answer is not JSON: ") + e.what());
  }
  if (!parsed.is_object() || !parsed.contains("choices") || !parsed["choices"].is_array() ||
      parsed["choices"].empty()) {
    throw UnusableAnswer("the answer has no choices");
  }
  const json& first = parsed["choices"][0];
  if (!first.is_object() || !first.contains("message") || !first["message"].is_object() ||
      !first["message"].contains("content")) {
    throw UnusableAnswer("the first choice has no message content");
  }
  const json& content = first["message"]["content"];
  if (!content.is_string()) throw UnusableAnswer("the message content is not text");
  return trim(content.get<std::string>());
}

json error_record(std::string_view message) {
  return json{{"status", "error"}, {"message", message}};
}

}  // namespace

std::optional<std::string> build_prompt(const Clock& clock) {
  const std::vector<db::CategoryTotal> summary = db::query_today(clock);
  // The user may keep the task names to this computer.
  const std::vector<db::Task> tasks =
      privacy::current().ai_summary_include_tasks ? db::get_active_tasks() : std::vector<db::Task>();
  if (summary.empty()) return std::nullopt;

  std::string prompt(PROMPT_OPENING);
  prompt += "\n";
  for (const auto& row : summary) {
    prompt += "\n- " + row.category + ": " + persian_digits(std::to_string(round_half_even(row.total_seconds, 60)));
    prompt += PROMPT_MINUTES;
  }
  if (!tasks.empty()) {
    prompt += "\n\n";
    prompt += PROMPT_TASKS_HEADING;
    for (const auto& task : tasks) {
      prompt += "\n- " + task.name;
      prompt += PROMPT_TASK_CATEGORY;
      prompt += task.category + ")";
    }
  }
  prompt += "\n\n";
  prompt += PROMPT_INSTRUCTION;
  return prompt;
}

std::string build_request_body(const std::string& model, const std::string& prompt) {
  return "{\"model\": " + json_ascii_string(model) +
         ", \"messages\": [{\"role\": \"user\", \"content\": " + json_ascii_string(prompt) + "}]}";
}

json get_daily_summary(std::string_view url, platform::HttpClient& client,
                       std::chrono::milliseconds idle_timeout, const Clock& clock) {
  json settings = settings::load_settings();
  // The keyring is read here, where the key is used, and nowhere else.
  settings[settings::keys::API_KEY] = settings::load_api_key();
  const std::string key = api_key_of(settings);
  if (key.empty()) return json{{"status", "no_api_key"}};

  const std::optional<std::string> prompt = build_prompt(clock);
  if (!prompt) return json{{"status", "no_data"}};

  // A key that would break the header line cannot be valid; it is not sent.
  if (has_control_character(key)) {
    log().error(LOG_OTHER_FAILURE, "the API key contains control characters; nothing was sent");
    return error_record(MESSAGE_INVALID_KEY);
  }

  platform::HttpRequest request;
  request.url = std::string(url);
  request.body = build_request_body(model_of(settings), *prompt);
  request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  request.connect_timeout = std::chrono::seconds(REQUEST_TIMEOUT_SECONDS);
  request.idle_timeout = idle_timeout;

  try {
    const platform::HttpResponse response = client.post(request);
    if (response.status < 200 || response.status > 299) {
      log().error(LOG_HTTP_ERROR, http_error_details(response));
      if (response.status == 401) return error_record(MESSAGE_INVALID_KEY);
      return error_record(std::string(MESSAGE_SERVER_ERROR) + std::to_string(response.status) + ")");
    }
    return json{{"status", "success"}, {"summary", summary_text(response.body)}};
  } catch (const platform::HttpError& e) {
    log().error(LOG_OTHER_FAILURE, redacted(std::string("no answer: ") + e.what(), key));
  } catch (const UnusableAnswer& e) {
    log().error(LOG_OTHER_FAILURE, redacted(std::string("unusable answer: ") + e.what(), key));
  } catch (const std::exception& e) {
    log().error(LOG_OTHER_FAILURE, redacted(e.what(), key));
  } catch (...) {
    log().error(LOG_OTHER_FAILURE, "unknown failure");
  }
  return error_record(MESSAGE_NO_CONNECTION);
}

json get_daily_summary() {
  const std::unique_ptr<platform::HttpClient> client = platform::make_http_client();
  return get_daily_summary(OPENROUTER_URL, *client);
}

}  // namespace orvanta::summarizer
