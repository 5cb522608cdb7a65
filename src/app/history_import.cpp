#include "app/history_import.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "app/csv_export.h"
#include "classifier.h"
#include "corrections.h"
#include "db.h"
#include "foreign_segments.h"
#include "platform.h"

namespace orvanta::app {

namespace fs = std::filesystem;
using namespace std::chrono;
using foreign::Wall;

namespace {

constexpr std::size_t MAX_UNRULED = 50;
// A line of the CSV longer than this is not one Orvanta wrote.
constexpr std::size_t MAX_CSV_RECORD = 64 * 1024;

std::string digits(std::int64_t n) { return persian_digits(std::to_string(n)); }

// --- Where the records go -----------------------------------------------------

// Takes each record's segments: classifies them (or keeps the file's
// category), leaves out what is already recorded (and what this file gave
// before), and hands the rest to `store`, counting what it sees.
class Intake {
 public:
  Intake(const ImportOptions& options, std::function<void(const corrections::NewRow&)> store)
      : options_(options), store_(std::move(store)), rules_(classifier::Classifier::current()) {}

  void take(foreign::Record record, std::string_view place) {
    for (foreign::Segment& piece : foreign::segments_of(std::move(record), place)) add(std::move(piece));
  }

  ImportSummary summary(std::string format) {
    summary_.format = std::move(format);
    summary_.days = static_cast<std::int64_t>(days_.size());
    if (!days_.empty()) {
      summary_.first_day = *days_.begin();
      summary_.last_day = *days_.rbegin();
    }
    summary_.unruled_count = static_cast<std::int64_t>(unruled_.size());
    for (const auto& name : unruled_) {
      if (summary_.unruled.size() == MAX_UNRULED) break;
      summary_.unruled.push_back(name);
    }
    return summary_;
  }

  void add_away(std::int64_t seconds) { summary_.away_seconds += seconds; }

 private:
  using Intervals = std::vector<std::pair<Wall, Wall>>;

  void add(foreign::Segment piece) {
    const LocalDateTime start = foreign::local_of(piece.start);
    const std::string day = date_key(start.date);
    Intervals& taken = taken_on(day);
    std::int64_t kept = 0;
    for (foreign::Segment& part : foreign::minus(piece, taken)) {
      const std::int64_t seconds = part.duration_seconds();
      if (seconds < 1) continue;
      kept += seconds;
      corrections::NewRow row{part.process_name, part.window_title, category_of(part),
                              timestamp_text(foreign::local_of(part.start)), seconds};
      if (!rules_->has_program_rule(part.process_name) && unruled_.size() < 10000) unruled_.insert(part.process_name);
      insert_sorted(taken, {part.start, part.start + std::chrono::seconds(seconds)});
      summary_.segments += 1;
      summary_.seconds += seconds;
      days_.insert(day);
      store_(row);
    }
    summary_.overlap_seconds += std::max<std::int64_t>(0, piece.duration_seconds() - kept);
  }

  std::string category_of(const foreign::Segment& s) {
    if (options_.keep_categories && s.category && !s.category->empty()) return *s.category;
    if (rules_->title_sensitive(s.process_name)) return rules_->category(s.process_name, s.window_title);
    auto it = by_program_.find(s.process_name);
    if (it == by_program_.end()) it = by_program_.emplace(s.process_name, rules_->category(s.process_name, "")).first;
    return it->second;
  }

  // The day's recorded time (and what this file added), merged and sorted;
  // read once per day while the file stays on few days at a time.
  Intervals& taken_on(const std::string& day) {
    auto it = taken_.find(day);
    if (it != taken_.end()) return it->second;
    // A year of days at most is kept (a few MB); the file's records mostly
    // come in time order, so a day read again is rare.
    if (taken_.size() >= 400) taken_.clear();
    Intervals list;
    for (const auto& row : db::query_day_segments(day)) {
      const auto parsed = parse_stamp(row.started_at);
      if (!parsed) continue;
      const Wall from = foreign::wall_of(*parsed);
      list.push_back({from, from + std::chrono::seconds(std::max<std::int64_t>(0, row.duration_seconds))});
    }
    std::sort(list.begin(), list.end());
    Intervals merged;
    for (const auto& iv : list) {
      if (!merged.empty() && iv.first <= merged.back().second)
        merged.back().second = std::max(merged.back().second, iv.second);
      else
        merged.push_back(iv);
    }
    return taken_.emplace(day, std::move(merged)).first->second;
  }

  static void insert_sorted(Intervals& list, std::pair<Wall, Wall> iv) {
    auto at = std::lower_bound(list.begin(), list.end(), iv);
    list.insert(at, iv);
  }

 public:
  // "YYYY-MM-DDTHH:MM:SS[.ffffff]" as local date and time.
  static std::optional<LocalDateTime> parse_stamp(std::string_view t) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (t.size() < 19 || (t[10] != 'T' && t[10] != ' ')) return std::nullopt;
    const std::string head(t.substr(0, 19));
    if (std::sscanf(head.c_str(), "%4d-%2d-%2d%*c%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6) return std::nullopt;
    microseconds fraction{0};
    if (t.size() > 19) {
      if (t[19] != '.' || t.size() > 26 || t.size() == 20) return std::nullopt;
      std::int64_t f = 0;
      std::size_t digits = 0;
      for (char c : t.substr(20)) {
        if (c < '0' || c > '9') return std::nullopt;
        f = f * 10 + (c - '0');
        ++digits;
      }
      for (; digits < 6; ++digits) f *= 10;
      fraction = microseconds(f);
    }
    const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    return LocalDateTime{date, hours(h) + minutes(mi) + seconds(s) + fraction};
  }

 private:
  const ImportOptions& options_;
  std::function<void(const corrections::NewRow&)> store_;
  std::shared_ptr<const classifier::Classifier> rules_;
  std::unordered_map<std::string, std::string> by_program_;
  std::map<std::string, Intervals> taken_;
  std::set<std::string> days_;
  std::set<std::string> unruled_;
  ImportSummary summary_;
};

// --- ActivityWatch's export ------------------------------------------------

// ISO 8601 with a zone ("2024-05-01T09:30:00.123+00:00", "…Z") as a UTC
// instant; nothing for anything else.
std::optional<sys_time<microseconds>> parse_instant(std::string_view t) {
  std::size_t zone = t.size();
  for (std::size_t i = 19; i < t.size(); ++i) {
    if (t[i] == 'Z' || t[i] == '+' || t[i] == '-') {
      zone = i;
      break;
    }
  }
  const auto local = Intake::parse_stamp(t.substr(0, zone));
  if (!local) return std::nullopt;
  minutes offset{0};
  const std::string_view z = t.substr(zone);
  if (z == "Z" || z.empty()) {
    // UTC (an instant without a zone is read as UTC, as ActivityWatch writes them)
  } else {
    int h = 0, m = 0;
    const std::string text(z.substr(1));
    if (z.size() != 6 || std::sscanf(text.c_str(), "%2d:%2d", &h, &m) != 2 || h > 23 || m > 59) return std::nullopt;
    offset = minutes(h * 60 + m) * (z[0] == '-' ? -1 : 1);
  }
  return sys_time<microseconds>(foreign::wall_of(*local).time_since_epoch()) - offset;
}

// The bucket types of ActivityWatch's watchers; only window and AFK events
// are read, the others are passed over. A type not among them is refused.
const std::set<std::string, std::less<>>& known_bucket_types() {
  static const std::set<std::string, std::less<>> types = {
      "currentwindow", "afkstatus", "web.tab.current", "app.editor.activity", "general.stopwatch", "os.hid.input"};
  return types;
}

using Instant = sys_time<microseconds>;
using Spans = std::vector<std::pair<Instant, Instant>>;

struct AwEvent {
  std::string bucket;
  std::int64_t index = 0;
  std::optional<std::string> timestamp;
  std::optional<double> duration;
  std::string app, title, status;
  bool has_app = false;
};

// Streams the file through nlohmann's SAX parser, handing each event of
// every bucket to `on_event` and each bucket's type and host to `on_bucket`.
class AwReader : public nlohmann::json_sax<json> {
 public:
  std::function<void(const std::string& id, const std::string& type, const std::string& host)> on_bucket;
  std::function<void(const AwEvent&)> on_event;

  void read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ImportError("فایل «" + path_text(file) + "» باز نشد.");
    try {
      json::sax_parse(in, this, nlohmann::json::input_format_t::json, true);
    } catch (const ImportError&) {
      throw;
    } catch (const foreign::RecordError& e) {
      throw ImportError(e.what());
    }
    if (!saw_buckets_) throw ImportError("این فایل خروجی ActivityWatch نیست: بخش «buckets» در آن نیست.");
  }

  bool null() override { return value(nullptr); }
  bool boolean(bool) override { return value(nullptr); }
  bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return number(v); }
  bool binary(binary_t&) override { return value(nullptr); }
  bool string(string_t& s) override { return value(&s); }
  bool key(string_t& k) override {
    key_ = k;
    return true;
  }
  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override {
    if (in_event() && frames_.size() == 5) finish_event();
    if (frames_.size() == 3 && frames_[1].key == "buckets") bucket_done();
    frames_.pop_back();
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    throw ImportError("فایل JSON در نویسهٔ " + digits(static_cast<std::int64_t>(position)) +
                      " خراب است یا ناتمام مانده است.");
  }

 private:
  struct Frame {
    bool array;
    std::string key;  // the key it was opened under ("" in an array)
  };

  bool open(bool array) {
    const bool parent_is_array = !frames_.empty() && frames_.back().array;
    frames_.push_back({array, parent_is_array ? std::string() : key_});
    if (frames_.size() == 1 && array) throw ImportError("این فایل خروجی ActivityWatch نیست: بخش «buckets» در آن نیست.");
    if (frames_.size() == 2 && frames_[1].key == "buckets") saw_buckets_ = true;
    if (frames_.size() == 3 && frames_[1].key == "buckets") {
      type_.clear();
      host_.clear();
      events_in_bucket_ = 0;
    }
    if (in_event() && frames_.size() == 5) {
      event_ = AwEvent{frames_[2].key, ++events_in_bucket_, {}, {}, {}, {}, {}, false};
    }
    key_.clear();
    return true;
  }

  // Inside an event of a bucket's "events" list (the event's own object at
  // depth 5, its "data" at depth 6).
  bool in_event() const {
    return frames_.size() >= 5 && frames_[1].key == "buckets" && frames_[3].key == "events" && frames_[3].array;
  }

  bool number(double v) {
    if (in_event() && frames_.size() == 5 && key_ == "duration") event_.duration = v;
    return true;
  }

  bool value(const std::string* s) {
    if (frames_.size() == 3 && frames_[1].key == "buckets" && s != nullptr) {
      if (key_ == "type") type_ = *s;
      if (key_ == "hostname") host_ = *s;
    }
    if (in_event() && s != nullptr) {
      if (frames_.size() == 5 && key_ == "timestamp") event_.timestamp = *s;
      if (frames_.size() == 6 && frames_[5].key == "data") {
        if (key_ == "app") {
          event_.app = *s;
          event_.has_app = true;
        }
        if (key_ == "title") event_.title = *s;
        if (key_ == "status") event_.status = *s;
      }
    }
    return true;
  }

  void finish_event() {
    if (on_event) on_event(event_);
  }

  void bucket_done() {
    if (on_bucket) on_bucket(frames_[2].key, type_, host_);
  }

  std::vector<Frame> frames_;
  std::string key_;
  std::string type_, host_;
  std::int64_t events_in_bucket_ = 0;
  AwEvent event_;
  bool saw_buckets_ = false;
};

std::string event_place(const AwEvent& e) {
  return "رویداد " + digits(e.index) + " از bucket «" + e.bucket + "»";
}

// The event's span in UTC; throws for a bad time or length.
std::pair<Instant, Instant> span_of(const AwEvent& e) {
  const std::string place = event_place(e);
  if (!e.timestamp) throw ImportError("زمان " + place + " نیامده است.");
  const auto start = parse_instant(*e.timestamp);
  if (!start) throw ImportError("زمان " + place + " خوانده نشد: «" + e.timestamp->substr(0, 40) + "».");
  foreign::check_date(year_month_day(floor<days>(*start)), place);
  const double seconds = e.duration.value_or(0);
  foreign::check_length(seconds, place);
  return {*start, *start + duration_cast<microseconds>(duration<double>(seconds))};
}

void import_activitywatch(const fs::path& file, Intake& intake) {
  // First reading: each bucket's type and host, and every AFK bucket's
  // not-afk spans (few: one per stretch at the computer).
  std::map<std::string, std::pair<std::string, std::string>> buckets;  // id -> (type, host)
  std::map<std::string, Spans> present_by_bucket;
  std::set<std::string> afk_reported;  // buckets with at least one AFK event
  {
    AwReader reader;
    reader.on_bucket = [&](const std::string& id, const std::string& type, const std::string& host) {
      if (!known_bucket_types().contains(type))
        throw ImportError("نوع bucket «" + id + "» («" + type.substr(0, 40) + "») شناخته نیست.");
      buckets[id] = {type, host};
    };
    reader.on_event = [&](const AwEvent& e) {
      if (e.status.empty()) return;
      if (e.status != "afk" && e.status != "not-afk")
        throw ImportError("وضعیت " + event_place(e) + " نه afk است نه not-afk.");
      const auto span = span_of(e);
      afk_reported.insert(e.bucket);
      if (e.status == "not-afk") present_by_bucket[e.bucket].push_back(span);
    };
    reader.read(file);
  }
  // Each host's time at the computer, merged. A host whose AFK buckets
  // report nothing is taken as present throughout.
  std::map<std::string, Spans> present;  // host -> spans
  std::set<std::string> hosts_with_afk;
  for (const auto& [id, meta] : buckets) {
    if (meta.first != "afkstatus" || !afk_reported.contains(id)) continue;
    hosts_with_afk.insert(meta.second);
    auto& spans = present[meta.second];
    const auto found = present_by_bucket.find(id);
    if (found != present_by_bucket.end()) spans.insert(spans.end(), found->second.begin(), found->second.end());
  }
  for (auto& [host, spans] : present) {
    std::sort(spans.begin(), spans.end());
    Spans merged;
    for (const auto& s : spans) {
      if (!merged.empty() && s.first <= merged.back().second)
        merged.back().second = std::max(merged.back().second, s.second);
      else
        merged.push_back(s);
    }
    spans = std::move(merged);
  }
  // Second reading: window events, cut to the host's time at the computer.
  AwReader reader;
  reader.on_event = [&](const AwEvent& e) {
    const auto meta = buckets.find(e.bucket);
    if (meta == buckets.end() || meta->second.first != "currentwindow") return;
    const auto [start, end] = span_of(e);
    if (!e.has_app) throw ImportError("نام برنامهٔ " + event_place(e) + " نیامده است.");
    const std::string place = event_place(e);
    auto take = [&](Instant from, Instant to) {
      if (to <= from) return;
      const LocalDateTime local = local_time_of(from);
      intake.take({e.app, e.title, std::nullopt, local, duration_cast<microseconds>(to - from)}, place);
    };
    if (!hosts_with_afk.contains(meta->second.second)) {
      take(start, end);
      return;
    }
    const Spans& spans = present[meta->second.second];
    microseconds counted{0};
    auto it = std::upper_bound(spans.begin(), spans.end(), std::pair{start, Instant::max()});
    if (it != spans.begin()) --it;
    for (; it != spans.end() && it->first < end; ++it) {
      const Instant from = std::max(start, it->first), to = std::min(end, it->second);
      if (to > from) {
        take(from, to);
        counted += to - from;
      }
    }
    intake.add_away(duration_cast<seconds>(end - start - counted).count());
  };
  reader.read(file);
}

// --- Orvanta's CSV export ------------------------------------------------------

// Reads one CSV record (fields may be quoted and hold line breaks); false at
// the end of the file.
bool read_csv_record(std::istream& in, std::vector<std::string>& fields, std::int64_t line) {
  fields.assign(1, std::string());
  bool quoted = false, any = false;
  std::size_t size = 0;
  for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
    any = true;
    if (++size > MAX_CSV_RECORD) throw ImportError("سطر " + digits(line) + " فایل CSV بیش از اندازه بلند است.");
    const char ch = static_cast<char>(c);
    if (quoted) {
      if (ch == '"') {
        if (in.peek() == '"') {
          in.get();
          fields.back() += '"';
        } else {
          quoted = false;
        }
      } else {
        fields.back() += ch;
      }
      continue;
    }
    if (ch == '"' && fields.back().empty()) {
      quoted = true;
    } else if (ch == ',') {
      fields.emplace_back();
    } else if (ch == '\r' && in.peek() == '\n') {
      continue;
    } else if (ch == '\n') {
      return true;
    } else {
      fields.back() += ch;
    }
  }
  if (quoted) throw ImportError("سطر " + digits(line) + " فایل CSV ناتمام است: نقل\u200cقولی بسته نشده است.");
  return any;
}

// A cell the export made plain text with a leading apostrophe, as it was.
std::string unneutralised(std::string cell) {
  if (!cell.empty() && cell.front() == '\'' && looks_like_formula(std::string_view(cell).substr(1))) cell.erase(0, 1);
  return cell;
}

void import_csv(const fs::path& file, Intake& intake) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ImportError("فایل «" + path_text(file) + "» باز نشد.");
  std::vector<std::string> fields;
  std::int64_t line = 1;
  if (!read_csv_record(in, fields, line)) throw ImportError("فایل CSV خالی است.");
  if (!fields.empty() && fields[0].rfind("\xEF\xBB\xBF", 0) == 0) fields[0].erase(0, 3);
  const std::vector<std::string> header = {"process_name", "window_title", "category", "started_at", "duration_seconds"};
  if (fields != header)
    throw ImportError("سطر اول فایل CSV ستون\u200cهای خروجی اوروانتا را ندارد (process_name, window_title, "
                      "category, started_at, duration_seconds).");
  while (read_csv_record(in, fields, ++line)) {
    if (fields.size() == 1 && fields[0].empty()) continue;
    const std::string place = "سطر " + digits(line);
    if (fields.size() != 5)
      throw ImportError(place + " فایل CSV به جای ۵ ستون " + digits(static_cast<std::int64_t>(fields.size())) +
                        " ستون دارد.");
    const auto start = Intake::parse_stamp(fields[3]);
    if (!start) throw ImportError("زمان " + place + " خوانده نشد: «" + fields[3].substr(0, 40) + "».");
    std::int64_t seconds = -1;
    try {
      seconds = fields[4].empty() ? -1 : to_whole_number(json(fields[4]));
    } catch (const ConversionError&) {
      throw ImportError("مدت " + place + " عدد درستی نیست: «" + fields[4].substr(0, 40) + "».");
    }
    foreign::check_length(static_cast<double>(seconds), place);
    intake.take({unneutralised(fields[0]), unneutralised(fields[1]), unneutralised(fields[2]), *start,
                 std::chrono::seconds(seconds)},
                place);
  }
}

// The file's format, from its first bytes: JSON starts with "{" (or "[").
bool is_json(const fs::path& file) {
  std::FILE* f = platform::open_file(file, "rb");
  if (f == nullptr) throw ImportError("فایل «" + path_text(file) + "» باز نشد.");
  int c = 0;
  do {
    c = std::fgetc(f);
  } while (c == ' ' || c == '\t' || c == '\r' || c == '\n');
  std::fclose(f);
  return c == '{' || c == '[';
}

ImportSummary run(const fs::path& file, const ImportOptions& options,
                  std::function<void(const corrections::NewRow&)> store) {
  Intake intake(options, std::move(store));
  const bool json_file = is_json(file);
  try {
    if (json_file)
      import_activitywatch(file, intake);
    else
      import_csv(file, intake);
  } catch (const foreign::RecordError& e) {
    throw ImportError(e.what());
  }
  return intake.summary(json_file ? "activitywatch" : "orvanta_csv");
}

}  // namespace

json to_json(const ImportSummary& s) {
  return json{{"format", s.format},
              {"segments", s.segments},
              {"seconds", s.seconds},
              {"first_day", s.first_day},
              {"last_day", s.last_day},
              {"days", s.days},
              {"overlap_seconds", s.overlap_seconds},
              {"away_seconds", s.away_seconds},
              {"unruled", s.unruled},
              {"unruled_count", s.unruled_count}};
}

ImportSummary preview_import(const fs::path& file, const ImportOptions& options) {
  db::init_db();
  return run(file, options, [](const corrections::NewRow&) {});
}

ImportSummary import_history(const fs::path& file, const ImportOptions& options) {
  db::init_db();
  corrections::Import import;
  ImportSummary summary = run(file, options, [&](const corrections::NewRow& row) { import.add(row); });
  import.finish();
  return summary;
}

}  // namespace orvanta::app
