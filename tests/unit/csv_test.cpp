// The CSV export: exact bytes on disk, the dialog and notification seams, and
// that a failed export never costs the user an earlier file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <sqlite3.h>

#include "app/bridge.h"
#include "db.h"
#include "app/csv_export.h"
#include "paths.h"
#include "test_support.h"

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;

class ScriptedDialog : public SaveDialog {
 public:
  explicit ScriptedDialog(std::optional<fs::path> answer) : answer_(std::move(answer)) {}
  std::optional<fs::path> ask(const std::string& suggested_name) override {
    asked.push_back(suggested_name);
    return answer_;
  }
  std::vector<std::string> asked;

 private:
  std::optional<fs::path> answer_;
};

class RecordingNotifier : public Notifier {
 public:
  explicit RecordingNotifier(bool fail = false) : fail_(fail) {}
  void notify(const std::string& message, const std::string& title) override {
    shown.emplace_back(message, title);
    if (fail_) throw std::runtime_error("no notification service");
  }
  std::vector<std::pair<std::string, std::string>> shown;

 private:
  bool fail_;
};

class CsvTest : public testing::TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    db::init_db();
  }

  // The folder's files other than the program's own.
  std::vector<std::string> files_in(const fs::path& folder) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
      const auto name = e.path().filename().string();
      if (name.rfind("orvanta.", 0) != 0 && name != "export-folders.json") out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string log_text() const {
    return fs::exists(paths::LOG_PATH()) ? read_file(paths::LOG_PATH()) : std::string();
  }

  static void write(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
  }
};

constexpr const char* HEADER = "\xEF\xBB\xBFprocess_name,window_title,category,started_at,duration_seconds\r\n";

TEST_F(CsvTest, WritesExactBytesNewestFirst) {
  db::insert_activity("term", "line1\nline2", "Dev", "2024-01-01T08:00:00", 7);
  db::insert_activity("code.exe", "main.cpp, \"draft\"", "Work", "2024-01-03T10:00:00", 3600);
  db::insert_activity("firefox.exe", "plain title", "وب", "2024-01-02T09:00:00.250000", 5);
  db::insert_activity("x", "cr\rhere", "a,b", "2024-01-01T07:00:00", 1);
  db::insert_activity("y", std::nullopt, std::string(DEFAULT_CATEGORY), "2024-01-01T06:00:00", 2);
  db::insert_activity("z", "", "say \"hi\"", "2024-01-01T05:00:00", 3);
  db::insert_activity("ناشناخته", "صفحه، اصلی", "کار", "2024-01-01T04:00:00", 4);

  const fs::path target = dir / "export.csv";
  ScriptedDialog dialog(target);
  RecordingNotifier notifier;
  Api api(&dialog, &notifier);
  EXPECT_EQ(api.export_csv(), json({{"status", "success"}, {"path", target.string()}}));

  EXPECT_EQ(read_file(target),
            std::string(HEADER) +
                "code.exe,\"main.cpp, \"\"draft\"\"\",Work,2024-01-03T10:00:00,3600\r\n"
                "firefox.exe,plain title,وب,2024-01-02T09:00:00.250000,5\r\n"
                "term,\"line1\nline2\",Dev,2024-01-01T08:00:00,7\r\n"
                "x,\"cr\rhere\",\"a,b\",2024-01-01T07:00:00,1\r\n"
                "y,,دسته‌بندی‌نشده,2024-01-01T06:00:00,2\r\n"
                "z,,\"say \"\"hi\"\"\",2024-01-01T05:00:00,3\r\n"
                "ناشناخته,صفحه، اصلی,کار,2024-01-01T04:00:00,4\r\n");
  EXPECT_EQ(dialog.asked, std::vector<std::string>{"orvanta_export.csv"});
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].first, "خروجی با موفقیت ذخیره شد");
  EXPECT_EQ(notifier.shown[0].second, "اوروانتا");
  EXPECT_EQ(files_in(dir), std::vector<std::string>{"export.csv"});
}

// A cell a spreadsheet would evaluate as a formula (=, +, -, @, tab, CR at
// its start) gets a leading apostrophe, inside the quotes when it has them;
// the same characters anywhere else leave the cell as it was.
TEST_F(CsvTest, FormulaLikeCellsAreNeutralised) {
  db::insert_activity("=cmd", "=HYPERLINK(\"http://x\",\"y\")", "+Work", "2024-01-01T09:00:00", 9);
  db::insert_activity("-bash", "@SUM(A1)", "\tTabbed", "2024-01-01T08:00:00", 8);
  db::insert_activity("p", "\rstarts with CR", "a=b+c-d@e", "2024-01-01T07:00:00", 7);
  db::insert_activity("q", "=1+2, with comma", "دسته", "2024-01-01T06:00:00", 6);

  const fs::path target = dir / "export.csv";
  ScriptedDialog dialog(target);
  Api api(&dialog, nullptr);
  ASSERT_EQ(api.export_csv()["status"], "success");
  EXPECT_EQ(read_file(target),
            std::string(HEADER) +
                "'=cmd,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",'+Work,2024-01-01T09:00:00,9\r\n"
                "'-bash,'@SUM(A1),'\tTabbed,2024-01-01T08:00:00,8\r\n"
                "p,\"'\rstarts with CR\",a=b+c-d@e,2024-01-01T07:00:00,7\r\n"
                "q,\"'=1+2, with comma\",دسته,2024-01-01T06:00:00,6\r\n");
}

// The same after what a spreadsheet passes over (spaces of any width,
// invisible marks, a byte order mark, a line break, | or ;) and with the
// fullwidth formula characters; a cell that only begins with such blanks is
// written byte for byte.
TEST_F(CsvTest, FormulaCharactersAfterBlanksOrInFullWidthAreNeutralised) {
  struct Case {
    std::string title;
    bool neutralised;
  } cases[] = {
      {" =1+1", true},
      {"\u00a0=1+1", true},
      {"\u200b+1", true},
      {"\ufeff@SUM(A1)", true},
      {"\u200f\u200e-1", true},
      {"\u3000 \u00a0=1", true},
      {"\uff1dSUM(A1)", true},
      {"\uff0b1", true},
      {"\uff0d1", true},
      {"\uff20x", true},
      {"|=cmd", true},
      {";=cmd", true},
      {"\n=1", true},
      {"  plain title", false},
      {"\u200bplain", false},
      {"\u062e\u0628\u0631 =1", false},
      {"a\u00a0=1", false},
      {"\xe2\x80", false},  // a broken sequence is kept as it is
  };
  std::string expected(HEADER);
  int minute = 59;
  for (const Case& c : cases) {
    const std::string at = "2024-01-01T09:" + std::to_string(minute--) + ":00";
    db::insert_activity("p", c.title, "c", at, 1);
    const std::string cell = (c.neutralised ? "'" : "") + c.title;
    expected += "p," + (c.title.find('\n') != std::string::npos ? "\"" + cell + "\"" : cell) + ",c," + at + ",1\r\n";
  }
  const fs::path target = dir / "export.csv";
  ScriptedDialog dialog(target);
  Api api(&dialog, nullptr);
  ASSERT_EQ(api.export_csv()["status"], "success");
  EXPECT_EQ(read_file(target), expected);
}

// A kill during an export leaves its temporary beside the target. The next
// export removes such leftovers at once (whatever file they were for) in its
// own folder and in the folders of earlier exports, and so does the next
// start; other files, and temporaries that are not an export's, stay.
TEST_F(CsvTest, TemporariesOfKilledExportsGoAtTheNextExportOrStart) {
  db::insert_activity("code", "a", "c", "2024-01-01T09:00:00", 9);
  const fs::path earlier = dir / "earlier";
  const fs::path now = dir / "now";
  fs::create_directories(earlier);
  fs::create_directories(now);
  {
    ScriptedDialog dialog(earlier / "first.csv");
    ASSERT_EQ(Api(&dialog, nullptr).export_csv()["status"], "success");
  }
  for (const fs::path& folder : {earlier, now}) {
    write_file_atomic(folder / ".report.csv.tmp-12345-0", "half an export");
    write_file_atomic(folder / ".orvanta_2024-01-01_2024-01-31.CSV.tmp-9-17", "another");
    write_file_atomic(folder / ".settings.json.tmp-12345-0", "not an export");
    write_file_atomic(folder / "notes.csv.tmp-1-2", "no leading dot: not ours");
  }
  ScriptedDialog dialog(now / "second.csv");
  ASSERT_EQ(Api(&dialog, nullptr).export_csv()["status"], "success");
  const std::vector<std::string> left = {".settings.json.tmp-12345-0", "notes.csv.tmp-1-2", "second.csv"};
  EXPECT_EQ(files_in(now), left);
  EXPECT_EQ(files_in(earlier), (std::vector<std::string>{".settings.json.tmp-12345-0", "first.csv", "notes.csv.tmp-1-2"}));

  write_file_atomic(now / ".second.csv.tmp-77-0", "killed");
  remove_abandoned_exports();  // what a start does
  EXPECT_EQ(files_in(now), left);
}

TEST_F(CsvTest, EmptyTableAnswersEmptyWithoutADialog) {
  ScriptedDialog dialog(dir / "export.csv");
  RecordingNotifier notifier;
  Api api(&dialog, &notifier);
  EXPECT_EQ(api.export_csv(), json({{"status", "empty"}}));
  EXPECT_TRUE(dialog.asked.empty());
  EXPECT_TRUE(notifier.shown.empty());
  EXPECT_TRUE(files_in(dir).empty());
}

TEST_F(CsvTest, CancelledDialogWritesNothing) {
  db::insert_activity("code", "t", "Work", "2024-01-01T08:00:00", 7);
  for (const std::optional<fs::path>& answer : {std::optional<fs::path>(), std::optional<fs::path>(fs::path())}) {
    ScriptedDialog dialog(answer);
    RecordingNotifier notifier;
    Api api(&dialog, &notifier);
    EXPECT_EQ(dispatch(api, "export_csv", json::array()), json({{"status", "cancelled"}}));
    EXPECT_EQ(dialog.asked.size(), 1u);
    EXPECT_TRUE(notifier.shown.empty());
  }
  Api without_dialog(nullptr, nullptr);
  EXPECT_EQ(without_dialog.export_csv(), json({{"status", "cancelled"}}));
  EXPECT_TRUE(files_in(dir).empty());
}

TEST_F(CsvTest, ReplacesAnEarlierFileWholly) {
  const fs::path target = dir / "export.csv";
  write(target, std::string(5000, 'x'));
  db::insert_activity("code", "t", "Work", "2024-01-01T08:00:00", 7);
  ScriptedDialog dialog(target);
  Api api(&dialog, nullptr);
  EXPECT_EQ(api.export_csv()["status"], "success");
  EXPECT_EQ(read_file(target), std::string(HEADER) + "code,t,Work,2024-01-01T08:00:00,7\r\n");
}

TEST_F(CsvTest, FailingNotificationStillReportsSuccess) {
  db::insert_activity("code", "t", "Work", "2024-01-01T08:00:00", 7);
  ScriptedDialog dialog(dir / "export.csv");
  RecordingNotifier notifier(/*fail=*/true);
  Api api(&dialog, &notifier);
  EXPECT_EQ(api.export_csv()["status"], "success");
  EXPECT_EQ(notifier.shown.size(), 1u);
  EXPECT_TRUE(fs::exists(dir / "export.csv"));
}

TEST_F(CsvTest, MissingTargetFolderIsAnErrorThatIsLogged) {
  db::insert_activity("code", "t", "Work", "2024-01-01T08:00:00", 7);
  ScriptedDialog dialog(dir / "gone" / "export.csv");
  RecordingNotifier notifier;
  Api api(&dialog, &notifier);
  EXPECT_EQ(api.export_csv(), json({{"status", "error"}}));
  EXPECT_TRUE(notifier.shown.empty());
  EXPECT_NE(log_text().find("[ERROR] main: خطا در خروجی گرفتن CSV\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST_F(CsvTest, TargetThatIsAFolderIsLeftAloneWithNoTemporaryFile) {
  db::insert_activity("code", "t", "Work", "2024-01-01T08:00:00", 7);
  const fs::path target = dir / "export.csv";
  fs::create_directory(target);
  write(target / "keep.txt", "keep");
  ScriptedDialog dialog(target);
  Api api(&dialog, nullptr);
  EXPECT_EQ(api.export_csv(), json({{"status", "error"}}));
  EXPECT_EQ(read_file(target / "keep.txt"), "keep");
  EXPECT_EQ(files_in(dir), std::vector<std::string>{"export.csv"});
}

TEST_F(CsvTest, FailureWhileReadingKeepsTheEarlierExport) {
  db::insert_activity("code", "t", "Work", "2024-01-01T08:00:00", 7);
  const fs::path target = dir / "export.csv";
  ScriptedDialog dialog(target);
  Api api(&dialog, nullptr);
  ASSERT_EQ(api.export_csv()["status"], "success");
  const std::string earlier = read_file(target);

  // The database turns unreadable: the export fails after its temporary
  // file was created, while reading rows.
  fs::remove(db::DB_PATH());
  write(db::DB_PATH(), std::string(8192, 'z'));
  EXPECT_THROW(write_csv_export(target), std::exception);
  EXPECT_EQ(read_file(target), earlier);
  EXPECT_EQ(files_in(dir), std::vector<std::string>{"export.csv"});
  EXPECT_EQ(api.export_csv(), json({{"status", "error"}}));
  EXPECT_EQ(read_file(target), earlier);
}

#ifndef _WIN32
TEST_F(CsvTest, ReadOnlyTargetFolderKeepsTheEarlierExport) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  db::insert_activity("code", "t", "Work", "2024-01-01T08:00:00", 7);
  const fs::path folder = dir / "out";
  fs::create_directory(folder);
  write(folder / "export.csv", "earlier");
  chmod(folder.c_str(), 0555);
  ScriptedDialog dialog(folder / "export.csv");
  Api api(&dialog, nullptr);
  EXPECT_EQ(api.export_csv(), json({{"status", "error"}}));
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(read_file(folder / "export.csv"), "earlier");
  EXPECT_EQ(files_in(folder), std::vector<std::string>{"export.csv"});
}
#endif

#ifndef _WIN32
TEST_F(CsvTest, ReplacedExportKeepsItsPermissions) {
  db::insert_activity("code", "t", "Work", "2024-01-01T08:00:00", 7);
  const fs::path target = dir / "export.csv";
  write(target, "earlier");
  chmod(target.c_str(), 0600);
  const mode_t old_mask = umask(022);
  ScriptedDialog dialog(target);
  Api api(&dialog, nullptr);
  const json result = api.export_csv();
  umask(old_mask);
  EXPECT_EQ(result["status"], "success");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(target), std::string(HEADER) + "code,t,Work,2024-01-01T08:00:00,7\r\n");
}
#endif

TEST_F(CsvTest, ManyRowsStreamInOrderAcrossReadChunks) {
  // Rows sharing one start time and spanning several read chunks must each
  // appear exactly once. One transaction keeps the setup quick.
  constexpr int ROWS = 4500;
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(db::DB_PATH().string().c_str(), &conn), SQLITE_OK);
  sqlite3_exec(conn, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(conn,
                               "INSERT INTO activities (process_name, window_title, category, started_at, "
                               "duration_seconds) VALUES (?, NULL, 'c', ?, ?)",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  for (int i = 0; i < ROWS; ++i) {
    const std::string name = "p" + std::to_string(i);
    const std::string start =
        i % 3 == 0 ? "2024-05-05T10:00:00" : "2024-05-0" + std::to_string(1 + i % 4) + "T09:00:00";
    sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, start.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 3, i + 1);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  ASSERT_EQ(sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(conn);
  const fs::path target = dir / "big.csv";
  write_csv_export(target);
  const std::string text = read_file(target);
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(ROWS + 1));
  std::vector<bool> seen(ROWS, false);
  std::string previous_start = "9";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto& l = lines[i];
    const auto start = l.substr(l.find(",,c,") + 4, 19);
    EXPECT_LE(start, previous_start);
    previous_start = start;
    const int n = std::stoi(l.substr(1, l.find(',') - 1));
    ASSERT_FALSE(seen[n]) << l;
    seen[n] = true;
  }
}

}  // namespace
}  // namespace orvanta::app
