// Corrections of recorded segments: re-applying the rules to a period, fixing
// categories by hand, deleting segments, undoing the last change of category
// and the last deletion, and the programs that no rule classifies.
//
// The activities table keeps its schema. What undo needs is kept in two
// tables of its own in orvanta.db (correction_journal, correction_rows), only
// for the latest change of category and the latest deletion.
//
// Changes of category run in short write transactions (a few tens of
// milliseconds each, with a pause between them), so the tracker's one-row
// writes never wait long. A deletion is one transaction: after a crash either
// all of it or none of it has happened.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "classifier.h"
#include "common.h"

namespace orvanta::corrections {

// Local days [first, last], as the half-open range of started_at keys.
struct Period {
  std::string from;   // YYYY-MM-DD of the first day
  std::string until;  // a key after every started_at of the last day: "YYYY-MM-DD~"
};
// From two "YYYY-MM-DD" texts (first and last day, inclusive), by the one
// period rule of every method (checked_period). Throws std::invalid_argument.
Period period_of(const json& first_day, const json& last_day);

struct Change {
  std::int64_t segments = 0;
  std::int64_t seconds = 0;
};
json to_json(const Change& c);

// A stored segment with its row id, which the fixes by hand refer to.
struct Segment {
  std::int64_t id = 0;
  std::string process_name;
  std::optional<std::string> window_title;
  std::string category;
  std::string started_at;
  std::int64_t duration_seconds = 0;
};
json to_json(const Segment& s);

// Which segments to change and to what: the new category, or nullopt to
// leave the segment as it is.
using Decision = std::function<std::optional<std::string>(const Segment&)>;

// Decisions of the ordinary kinds.
Decision reapply_rules(std::shared_ptr<const classifier::Classifier> rules,
                       std::optional<std::string> only_program = std::nullopt);
// Segments of the program (ignoring case; empty for any) whose title holds
// the text (ignoring case; empty for any) get the category.
Decision set_matching(const std::string& program, const std::string& title_text, const std::string& category);

// How many segments (and how much time) of the period the decision changes.
Change preview(const Period& period, const Decision& decide);
// Changes them, in short transactions, and keeps what undo_category_change
// needs (replacing the earlier change's record).
Change apply(const Period& period, const Decision& decide);
// One segment to a new category (undone by undo_category_change too).
// nullopt when there is no such segment.
std::optional<Change> set_segment_category(std::int64_t id, const std::string& category);
// Puts back the categories the latest change replaced, where nobody changed
// them since. Returns what was restored.
Change undo_category_change();

// Deletes one segment / every segment of the period (those there when it
// starts), keeping them for undo. A period goes in short transactions, so
// the tracker's writes never wait long; one that a kill interrupted is
// finished by finish_interrupted or by the next correction.
Change delete_segment(std::int64_t id);
Change delete_period(const Period& period);
// Puts back the segments of the latest deletion, in short transactions
// (an interrupted undo is finished the same way).
Change undo_deletion();
// Finishes a deletion, or an undo of one, that a kill interrupted: the user
// sees each whole or not at all. The desktop program calls it at start.
void finish_interrupted();

// What the latest change / deletion was, for the page's undo buttons:
// {"category_change": {...} or null, "deletion": {...} or null}.
json undo_state();

// Segments of the period, newest first, at most `limit`, after skipping the
// `offset` newest.
std::vector<Segment> segments(const Period& period, std::int64_t limit, std::int64_t offset = 0);

// How many segments the period holds and their time.
Change period_size(const Period& period);

struct ProgramTime {
  std::string process_name;
  std::int64_t seconds = 0;
  std::int64_t segments = 0;
};
// Programs of the period without a rule in categories.json, most time first
// (the unknown-process name left out).
std::vector<ProgramTime> unclassified(const Period& period, const classifier::Classifier& rules);

// --- Imported history ------------------------------------------------------

// A row to add from outside (an import), its category settled.
struct NewRow {
  std::string process_name;
  std::string window_title;
  std::string category;
  std::string started_at;
  std::int64_t duration_seconds = 0;
};

// Adds rows in short transactions beside the tracker's writes, all under one
// record (kind "import"), so undo_import() takes back exactly them, and only
// the newest import can be undone. An import that is not finished (destroyed
// without finish(), or ended by a kill) is taken back whole, then or at the
// next start. Holds the corrections' lock for its life: one correction at a
// time.
class Import {
 public:
  Import();
  ~Import();
  Import(const Import&) = delete;
  Import& operator=(const Import&) = delete;
  void add(NewRow row);
  // Writes what is left and makes the import whole; its size.
  Change finish();

 private:
  void write_batch();
  struct State;
  std::unique_ptr<State> s_;
};

// Takes back the newest import: its rows, whatever was corrected in them
// since. Its size; nothing when there is none.
Change undo_import();

}  // namespace orvanta::corrections
