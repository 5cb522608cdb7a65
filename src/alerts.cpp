#include "alerts.h"

#include <algorithm>
#include <stdexcept>

namespace orvanta::alerts {

using namespace std::chrono;

namespace {

// The texts the user reads.
constexpr std::string_view NEAR_TITLE = "نزدیک به سقف زمان";
constexpr std::string_view REACHED_TITLE = "سقف زمان پر شد";
constexpr std::string_view GOAL_TITLE = "هدف امروز برآورده شد";
constexpr std::string_view BREAK_TITLE = "وقت استراحت";
constexpr std::string_view SUMMARY_TITLE = "خلاصهٔ امروز";
constexpr std::string_view SHOW_ACTION = "نمایش";
constexpr std::string_view SNOOZE_ACTION = "۱۰ دقیقهٔ دیگر";
constexpr std::string_view SKIP_ACTION = "رد کردن";
constexpr std::string_view UNDER_A_MINUTE = "کمتر از یک دقیقه";

// A category's name as a notice quotes it: at most this many characters, so
// a runaway name set in a rule file keeps the notice readable.
constexpr std::size_t NAME_LIMIT = 60;

std::string in_quotes(const std::string& name) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if ((byte & 0xC0) != 0x80 && ++chars > NAME_LIMIT) {
      out += "…";
      break;
    }
    out += name[i];
  }
  return "«" + out + "»";
}

std::string minutes_words(std::int64_t minutes) { return duration_words(minutes * 60); }

// "HH:MM" as minutes after midnight; nullopt for "" and anything unusable.
std::optional<minutes> time_of(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string text = value.get<std::string>();
  if (text.size() != 5 || text[2] != ':') return std::nullopt;
  for (std::size_t i : {0, 1, 3, 4}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const int h = (text[0] - '0') * 10 + (text[1] - '0');
  const int m = (text[3] - '0') * 10 + (text[4] - '0');
  if (h > 23 || m > 59) return std::nullopt;
  return minutes(h * 60 + m);
}

bool flag_of(const json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::string duration_words(std::int64_t seconds) {
  const std::int64_t total = round_half_even(std::max<std::int64_t>(seconds, 0), 60);
  if (total == 0) return std::string(UNDER_A_MINUTE);
  const std::int64_t h = total / 60;
  const std::int64_t m = total % 60;
  std::string out;
  if (h > 0) out = persian_digits(std::to_string(h)) + " ساعت";
  if (h > 0 && m > 0) out += " و ";
  if (m > 0) out += persian_digits(std::to_string(m)) + " دقیقه";
  return out;
}

std::string said_key(Kind kind, const std::string& category) {
  static constexpr std::string_view NAMES[] = {"limit_near", "limit_reached", "goal_met", "break_due", "day_summary"};
  return std::string(NAMES[static_cast<int>(kind)]) + ":" + category;
}

bool Options::quiet_at(minutes time_of_day) const {
  if (!quiet_from || !quiet_to || *quiet_from == *quiet_to) return false;
  if (*quiet_from < *quiet_to) return time_of_day >= *quiet_from && time_of_day < *quiet_to;
  return time_of_day >= *quiet_from || time_of_day < *quiet_to;
}

const json& DEFAULT_SETTINGS() {
  static const json defaults = {{"limit_reached", false}, {"limit_near", false},   {"goal_met", false},
                                {"break_reminder", false}, {"break_minutes", DEFAULT_BREAK_MINUTES},
                                {"summary_at", ""},        {"quiet_from", ""},      {"quiet_to", ""}};
  return defaults;
}

Options options_of(const json& settings) {
  Options o;
  if (!settings.is_object()) return o;
  if (const auto kinds = settings.find("goal_kinds"); kinds != settings.end() && kinds->is_object()) {
    for (const auto& [category, kind] : kinds->items()) {
      if (kind == "at_most") o.limit_categories.insert(category);
    }
  }
  const auto it = settings.find(SETTINGS_KEY);
  if (it == settings.end() || !it->is_object()) return o;
  const json& a = *it;
  o.limit_reached = flag_of(a, "limit_reached");
  o.limit_near = flag_of(a, "limit_near");
  o.goal_met = flag_of(a, "goal_met");
  o.break_reminder = flag_of(a, "break_reminder");
  if (const auto m = a.find("break_minutes"); m != a.end() && m->is_number_integer()) {
    const auto value = m->get<std::int64_t>();
    if (value >= 1 && value <= MAX_BREAK_MINUTES) o.break_minutes = value;
  }
  if (const auto t = a.find("summary_at"); t != a.end()) o.summary_at = time_of(*t);
  if (const auto t = a.find("quiet_from"); t != a.end()) o.quiet_from = time_of(*t);
  if (const auto t = a.find("quiet_to"); t != a.end()) o.quiet_to = time_of(*t);
  return o;
}

json checked_settings(const json& choices) {
  if (!choices.is_object()) throw std::invalid_argument("the alert choices must be an object");
  json stored = DEFAULT_SETTINGS();
  for (const auto& [key, value] : choices.items()) {
    if (!stored.contains(key)) throw std::invalid_argument("unknown alert choice: " + key);
    if (key == "break_minutes") {
      const std::int64_t minutes = value.is_number() || value.is_string() ? to_whole_number(value) : 0;
      if (minutes < 1 || minutes > MAX_BREAK_MINUTES)
        throw std::invalid_argument("break_minutes must be a whole number from 1 to 600");
      stored[key] = minutes;
    } else if (key == "summary_at" || key == "quiet_from" || key == "quiet_to") {
      if (!value.is_string() || (!value.get<std::string>().empty() && !time_of(value)))
        throw std::invalid_argument(key + " must be a time HH:MM or empty");
      stored[key] = value;
    } else {
      if (!value.is_boolean()) throw std::invalid_argument(key + " must be true or false");
      stored[key] = value;
    }
  }
  return stored;
}

void Engine::load(year_month_day day) {
  generation_ = source_.generation();
  closed_ = source_.day_totals(day);
  goals_ = source_.goals();
  if (day_ != day) {
    said_ = source_.said(day);
    summary_due_ = false;
    last_time_of_day_.reset();
  }
  day_ = day;
}

std::int64_t Engine::total_of(const std::string& category, const Moment& moment) const {
  const auto it = closed_.find(category);
  std::int64_t total = it == closed_.end() ? 0 : it->second;
  if (moment.category == category) total += moment.open_seconds;
  return total;
}

Outcome Engine::observe(const Moment& moment, const Options& options) {
  Outcome out;
  if (!options.any()) {
    // Nothing to decide; what is kept is read afresh when an alert is turned on.
    day_.reset();
    std::lock_guard lock(mutex_);
    active_since_.reset();
    return out;
  }
  const year_month_day today = moment.wall.date;
  if (day_ != today || source_.generation() != generation_) {
    // A new day, a first look, or stored data changed under us: the stored
    // rows already hold everything written so far, this pass's rows too.
    load(today);
  } else {
    for (const WrittenRow& row : moment.written) {
      if (row.day == today) closed_[row.category] += row.seconds;
    }
  }
  const minutes time_of_day = duration_cast<minutes>(moment.wall.time_of_day);
  if (options.summary_at && last_time_of_day_ && *last_time_of_day_ < *options.summary_at &&
      time_of_day >= *options.summary_at)
    summary_due_ = true;
  last_time_of_day_ = time_of_day;

  decide_break(moment, options, out);
  for (const Goal& goal : goals_) {
    if (options.limit_reached && options.limit_categories.contains(goal.category) && goal.minutes > 0 &&
        total_of(goal.category, moment) >= goal.minutes * 60)
      out.over_limit = true;
  }
  // Nothing is said to someone away, behind a locked screen or in quiet hours;
  // what comes due meanwhile is said once they are back (a break is not).
  if (!moment.present || options.quiet_at(time_of_day)) {
    out.notices.clear();
    return out;
  }
  decide_goals(moment, options, out);
  if (summary_due_ && options.summary_at) {
    summary_due_ = false;
    if (first_time(Kind::day_summary, "")) out.notices.push_back(summary(moment, options));
  }
  return out;
}

bool Engine::first_time(Kind kind, const std::string& category) {
  if (!said_.insert(said_key(kind, category)).second) return false;
  try {
    source_.keep_said(*day_, said_);
  } catch (...) {
    // Not remembered on disk: only a restart today could say it again.
  }
  return true;
}

void Engine::decide_goals(const Moment& moment, const Options& options, Outcome& out) {
  for (const Goal& goal : goals_) {
    if (goal.minutes <= 0) continue;
    const std::int64_t total = total_of(goal.category, moment);
    const std::int64_t target = goal.minutes * 60;
    // The texts are made only when a notice is said (not on every pass).
    const auto target_words = [&] { return minutes_words(goal.minutes); };
    auto say = [&](Kind kind, std::string_view title, const auto& body) {
      if (!first_time(kind, goal.category)) return;
      out.notices.push_back({kind, goal.category, std::string(title), body(),
                             {{"show", std::string(SHOW_ACTION)}}});
    };
    if (options.limit_categories.contains(goal.category)) {
      if (options.limit_reached && total >= target) {
        // Past the limit already: its early word would come too late.
        said_.insert(said_key(Kind::limit_near, goal.category));
        say(Kind::limit_reached, REACHED_TITLE, [&] {
          return "زمان " + in_quotes(goal.category) + " امروز به " + duration_words(total) + " رسید؛ سقف روزانهٔ آن " +
                 target_words() + " است.";
        });
      } else if (options.limit_near && total * 100 >= target * NEAR_PERCENT && total < target) {
        say(Kind::limit_near, NEAR_TITLE, [&] {
          return "زمان " + in_quotes(goal.category) + " امروز به " + duration_words(total) + " رسید؛ " +
                 persian_digits(std::to_string(NEAR_PERCENT)) + " درصد از سقف روزانهٔ " + target_words() + ".";
        });
      }
    } else if (options.goal_met && total >= target) {
      say(Kind::goal_met, GOAL_TITLE, [&] {
        return "زمان " + in_quotes(goal.category) + " امروز به " + duration_words(total) + " رسید و هدف روزانهٔ " +
               target_words() + " برآورده شد.";
      });
    }
  }
}

void Engine::decide_break(const Moment& moment, const Options& options, Outcome& out) {
  std::lock_guard lock(mutex_);
  last_mono_ = moment.mono;
  // Away time, a locked screen, a pause or a suspend is a break: the stretch
  // of work starts again at the next pass that finds the user present.
  if (!moment.present || !moment.continued) {
    active_since_.reset();
    reminded_at_.reset();
    snoozed_until_.reset();
    if (!moment.present) return;
  }
  if (!active_since_) active_since_ = moment.mono;
  if (!options.break_reminder) return;
  const auto every = minutes(options.break_minutes);
  const auto due = snoozed_until_ ? *snoozed_until_ : (reminded_at_ ? *reminded_at_ : *active_since_) + every;
  if (moment.mono < due) return;
  reminded_at_ = moment.mono;
  snoozed_until_.reset();
  if (options.quiet_at(duration_cast<minutes>(moment.wall.time_of_day))) return;
  out.notices.push_back({Kind::break_due, "", std::string(BREAK_TITLE),
                         duration_words(duration_cast<seconds>(moment.mono - *active_since_).count()) +
                             " است که پیوسته کار می\u200cکنید. چند دقیقه\u200cای از رایانه فاصله بگیرید.",
                         {{"snooze", std::string(SNOOZE_ACTION)}, {"skip", std::string(SKIP_ACTION)}}});
}

void Engine::snooze_break() {
  std::lock_guard lock(mutex_);
  if (active_since_) snoozed_until_ = last_mono_ + minutes(SNOOZE_MINUTES);
}

void Engine::skip_break() {
  std::lock_guard lock(mutex_);
  if (!active_since_) return;
  reminded_at_ = last_mono_;
  snoozed_until_.reset();
}

Notice Engine::summary(const Moment& moment, const Options& options) const {
  std::map<std::string, std::int64_t> totals = closed_;
  if (!moment.category.empty()) totals[moment.category] += moment.open_seconds;
  std::vector<std::pair<std::string, std::int64_t>> busiest(totals.begin(), totals.end());
  std::sort(busiest.begin(), busiest.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::int64_t all = 0;
  for (const auto& [category, seconds] : busiest) all += seconds;
  std::string body;
  if (all < 60) {
    body = "امروز هنوز زمانی ثبت نشده است.";
  } else {
    body = "امروز " + duration_words(all) + " ثبت شد. بیشترین زمان: ";
    const std::size_t shown = std::min<std::size_t>(busiest.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) {
      if (i > 0) body += "، ";
      body += in_quotes(busiest[i].first) + " " + duration_words(busiest[i].second);
    }
    body += ".";
  }
  int minimums = 0, met = 0, limits = 0, kept = 0;
  for (const Goal& goal : goals_) {
    if (goal.minutes <= 0) continue;
    const std::int64_t total = totals.contains(goal.category) ? totals.at(goal.category) : 0;
    if (options.limit_categories.contains(goal.category)) {
      ++limits;
      if (total < goal.minutes * 60) ++kept;
    } else {
      ++minimums;
      if (total >= goal.minutes * 60) ++met;
    }
  }
  const auto number = [](int n) { return persian_digits(std::to_string(n)); };
  if (minimums > 0) body += " هدف\u200cها: " + number(met) + " از " + number(minimums) + " برآورده شد.";
  if (limits > 0) body += " سقف\u200cها: " + number(kept) + " از " + number(limits) + " رعایت شد.";
  return {Kind::day_summary, "", std::string(SUMMARY_TITLE), body, {{"show", std::string(SHOW_ACTION)}}};
}

}  // namespace orvanta::alerts
