// The data folder's choice (portable marker, user folder) and the one-time
// move of earlier data into the user folder, including the states a move
// killed half-way can leave behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common.h"
#include "db.h"
#include "paths.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

fs::path fresh_dir(const fs::path& base) {
  std::random_device rd;
  fs::path d = base / ("orvanta-data-test-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(d);
  return d;
}

void write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  write_file_atomic(p, content);
}

// Every file of a folder (none when it does not exist), with its contents.
Files contents(const fs::path& dir) {
  Files out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != paths::MOVE_LOCK) out[name] = read_file(e.path());
  }
  return out;
}

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override { root = fresh_dir(fs::temp_directory_path()); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

TEST_F(DataDirTest, ChoiceFollowsTheMarkerAndTheUserFolder) {
  const fs::path exe = root / "bin";
  const fs::path user = root / "home" / ".local" / "share" / "orvanta";
  fs::create_directories(exe);
  struct Case {
    const char* name;
    bool marker;
    std::optional<fs::path> user_dir;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"no marker: the user folder", false, user, user},
      {"marker: beside the executable", true, user, exe},
      {"no user folder (Windows, no HOME): beside the executable", false, std::nullopt, exe},
      {"marker and no user folder", true, std::nullopt, exe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(exe / paths::PORTABLE_MARKER);
    if (c.marker) write(exe / paths::PORTABLE_MARKER, "");
    EXPECT_EQ(paths::choose_data_dir(exe, c.user_dir), c.expected);
  }
}

TEST_F(DataDirTest, ResourcesAreTheFirstFolderThatExists) {
  const fs::path build = root / "build" / "resources";
  const fs::path installed = root / "usr" / "share" / "orvanta";
  EXPECT_EQ(paths::choose_resource_dir({build, installed}), build);  // none: the first, to name in errors
  fs::create_directories(installed);
  EXPECT_EQ(paths::choose_resource_dir({build, installed}), installed);
  fs::create_directories(build);
  EXPECT_EQ(paths::choose_resource_dir({build, installed}), build);
}

#ifndef _WIN32
TEST_F(DataDirTest, UserFolderFollowsTheXdgRules) {
  const std::string saved_xdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* home;
    std::optional<fs::path> expected;
  };
  const std::vector<Case> cases = {
      {"/x/data", "/home/u", fs::path("/x/data/orvanta")},
      {nullptr, "/home/u", fs::path("/home/u/.local/share/orvanta")},
      {"", "/home/u", fs::path("/home/u/.local/share/orvanta")},
      {"relative/data", "/home/u", fs::path("/home/u/.local/share/orvanta")},  // relative ones are ignored
      {nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("XDG_DATA_HOME=") + (c.xdg ? c.xdg : "(unset)"));
    c.xdg ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
    c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
    EXPECT_EQ(paths::user_data_dir(), c.expected);
  }
  setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(DataDirTest, InstalledResourcesAreFoundFromTheBinFolder) {
  const std::vector<fs::path> c = paths::resource_dir_candidates("/opt/x/bin");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0], fs::path("/opt/x/bin/resources"));
  EXPECT_EQ(c[1], fs::path("/opt/x/share/orvanta"));
}
#endif

// The earlier data of a whole folder, one text per file.
Files earlier_data() {
  return {{"orvanta.log", "old log\n"},
          {"settings.json", R"({"poll_interval": 7})"},
          {"categories.json", R"({"code": "work"})"},
          {"title-rules.json", R"([{"pattern": "x", "regex": false, "program": "", "category": "work"}])"},
          {"tracker-checkpoint.json", R"({"process_name": "code"})"},
          {"orvanta.db-journal", "hot journal"},
          {"orvanta.db", std::string("SQLite format 3\0history", 24)}};
}

// Starting states of the two folders, among them every state a move killed
// between two of its steps leaves (the steps per file: temporary copy,
// rename into place, removal of the original; the database comes last).
TEST_F(DataDirTest, MoveCompletesFromEveryStartingStateAndLosesNothing) {
  struct Case {
    const char* name;
    Files before_from;
    Files before_to;
    Files after_from;
    Files after_to;
    bool two_databases;
  };
  const Files all = earlier_data();
  auto without = [](Files f, std::initializer_list<const char*> names) {
    for (const char* n : names) f.erase(n);
    return f;
  };
  auto with = [](Files f, const Files& more) {
    for (const auto& [k, v] : more) f[k] = v;
    return f;
  };
  const std::vector<Case> cases = {
      {"a first move takes every file", all, {}, {}, all, false},
      {"nothing earlier: nothing happens", {}, {}, {}, {}, false},
      {"stopped after some files", without(all, {"orvanta.log", "settings.json"}),
       {{"orvanta.log", all.at("orvanta.log")}, {"settings.json", all.at("settings.json")}}, {}, all, false},
      {"stopped between a copy's rename and the original's removal", all,
       {{"orvanta.log", all.at("orvanta.log")}, {"settings.json", all.at("settings.json")}}, {}, all, false},
      {"stopped after the database landed, before its original went", {{"orvanta.db", all.at("orvanta.db")}},
       without(all, {}), {}, all, false},
      {"stopped mid-copy: the incomplete temporary goes",
       {{"orvanta.db", all.at("orvanta.db")}},
       with(without(all, {"orvanta.db"}), {{".orvanta.db.moving-1f2e3d4c5b6a7988", "SQLite for"}}), {}, all,
       false},
      {"a different database already there: nothing touched", all, {{"orvanta.db", "other history"}}, all,
       {{"orvanta.db", "other history"}}, true},
      {"the user folder in use, stray files beside the program: left alone",
       {{"settings.json", "{}"}}, {{"orvanta.db", "in use"}}, {{"settings.json", "{}"}}, {{"orvanta.db", "in use"}},
       false},
      {"a different file without a database there: kept aside", all, {{"settings.json", R"({"poll_interval": 3})"}},
       {}, with(all, {{"settings.json.replaced", R"({"poll_interval": 3})"}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path from = fresh_dir(root);
    const fs::path to = fresh_dir(root) / "orvanta";
    for (const auto& [name, text] : c.before_from) write(from / name, text);
    for (const auto& [name, text] : c.before_to) write(to / name, text);
    const paths::DataMove move = paths::move_earlier_data(from, to);
    EXPECT_EQ(move.two_databases, c.two_databases);
    EXPECT_EQ(contents(from), c.after_from);
    EXPECT_EQ(contents(to), c.after_to);
    // A second start finds nothing more to do.
    EXPECT_TRUE(paths::move_earlier_data(from, to).moved.empty());
    EXPECT_EQ(contents(to), c.after_to);
  }
}

TEST_F(DataDirTest, MoveNamesTheFilesWithTheDatabaseLast) {
  const fs::path from = fresh_dir(root);
  for (const auto& [name, text] : earlier_data()) write(from / name, text);
  write(from / "orvanta-tracker", "program");  // not data: stays
  const paths::DataMove move = paths::move_earlier_data(from, root / "user" / "orvanta");
  ASSERT_FALSE(move.moved.empty());
  EXPECT_EQ(move.moved.back(), "orvanta.db");
  EXPECT_EQ(move.moved.size(), earlier_data().size());
  EXPECT_EQ(contents(from), (Files{{"orvanta-tracker", "program"}}));
}

#ifdef __linux__
// /dev/shm is a file system of its own: the copy-then-rename step.
TEST_F(DataDirTest, MoveAcrossFileSystemsCopiesThenRemoves) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  const fs::path from = fresh_dir("/dev/shm");
  const fs::path to = root / "orvanta";
  std::string big(3 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  Files data = earlier_data();
  data["orvanta.db"] = big;
  for (const auto& [name, text] : data) write(from / name, text);
  const paths::DataMove move = paths::move_earlier_data(from, to);
  EXPECT_EQ(move.moved.size(), data.size());
  EXPECT_EQ(contents(to), data);
  EXPECT_TRUE(contents(from).empty());
  fs::remove_all(from);
}

// Starts that overlap (two desktop starts, a tracker beside them) move one
// at a time: the later ones wait, then find the work done. The database is a
// real one, checked by SQLite after its copy.
TEST_F(DataDirTest, MoversThatStartTogetherMoveOnceAndLoseNothing) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  const fs::path from = fresh_dir("/dev/shm");
  const fs::path to = root / "orvanta";
  paths::use_base_dir(from);
  db::init_db();
  for (int i = 0; i < 2000; ++i) {
    db::insert_activity("code", "title " + std::to_string(i), "work",
                        "2026-01-01 10:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 50), 5);
  }
  paths::use_base_dir({});
  const Files before = contents(from);
  std::vector<paths::DataMove> moves(4);
  std::vector<std::thread> movers;
  for (auto& move : moves) movers.emplace_back([&] { move = paths::move_earlier_data(from, to); });
  for (auto& mover : movers) mover.join();
  std::size_t moved = 0;
  for (const auto& move : moves) moved += move.moved.empty() ? 0 : 1;
  EXPECT_EQ(moved, 1u);
  EXPECT_TRUE(contents(from).empty());
  EXPECT_EQ(contents(to).count("orvanta.db"), 1u);
  for (const auto& [name, text] : contents(to)) EXPECT_EQ(name.find(".moving"), std::string::npos) << name;
  paths::use_base_dir(to);
  EXPECT_EQ(db::query_all_raw().size(), 2000u);
  paths::use_base_dir({});
  fs::remove_all(from);
}
#endif

}  // namespace
}  // namespace orvanta
