// The CSV export: every segment, or one period's, written through the atomic
// writer to a file the user chose.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::app {

// Columns of the CSV export, in order.
inline const std::vector<std::string> CSV_FIELDNAMES = {
    "process_name", "window_title", "category", "started_at", "duration_seconds"};

// Whether a spreadsheet would read the cell as a formula: the export writes
// such a cell with a leading apostrophe (and an import takes it off again).
bool looks_like_formula(std::string_view field);

// Writes every segment as CSV (BOM, header, CRLF, minimal quoting) to target
// through the atomic writer. Throws on failure.
void write_csv_export(const std::filesystem::path& target);
// The same for the segments of the days first_day..last_day only.
void write_csv_export(const std::filesystem::path& target, const std::string& first_day,
                      const std::string& last_day);
// Whether any segment is recorded at all: an export has something to write.
bool has_activities();
// Removes the temporary files that killed exports left, in every folder an
// export went to (export-folders.json in the data folder); at start and
// before every export.
void remove_abandoned_exports();

}  // namespace orvanta::app
