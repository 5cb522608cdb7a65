// The file layer's contract (POSIX calls on Linux, Win32 calls by UTF-16
// path on Windows) under the one atomic writer: a replaced file holds either
// its old or its new content whole, a write that fails leaves everything as
// it was and no temporary file behind, errors name the file, and Persian
// folder and file names work. What only one OS has is marked below.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common.h"
#include "platform.h"
#include "test_support.h"

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Everything under `folder`: each file's content, "<folder>" for folders.
std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> seen;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    seen[path_text(e.path().lexically_relative(folder))] = e.is_directory() ? "<folder>" : read_file(e.path());
  return seen;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(path_text(e.path().filename()));
  return names;
}

// Gives `content` to the sink in `pieces` parts of about equal size.
platform::ContentProducer in_pieces(const std::string& content, std::size_t pieces) {
  return [&content, pieces](const platform::ContentSink& sink) {
    const std::size_t step = content.size() / pieces + 1;
    for (std::size_t at = 0; at < content.size(); at += step) sink(std::string_view(content).substr(at, step));
  };
}

class Files : public TempDataDir {
 protected:
  void TearDown() override {
    // The read-only case's folder, so it can be removed.
    std::error_code ec;
    fs::permissions(dir / "read-only", fs::perms::owner_all, ec);
    TempDataDir::TearDown();
  }
};

// --- One table of writes that succeed ----------------------------------------------

struct Write {
  const char* label;
  const char8_t* folder;  // under the test's folder; empty: the folder itself
  const char8_t* file;
  std::string content;
  std::size_t pieces;
};

// Test names show the label, not the bytes.
void PrintTo(const Write& w, std::ostream* out) { *out << w.label; }

class AtomicWrite : public Files, public ::testing::WithParamInterface<Write> {};

TEST_P(AtomicWrite, CreatesThenReplacesWithTheWholeContentAndLeavesNoTemporaryFile) {
  const Write& c = GetParam();
  const fs::path folder = dir / fs::path(c.folder);
  fs::create_directories(folder);
  const fs::path target = folder / fs::path(c.file);

  write_file_atomic(target, "the old content");
  EXPECT_EQ(read_file(target), "the old content");
  write_file_atomic(target, in_pieces(c.content, c.pieces));
  const std::string now = read_file(target);
  EXPECT_EQ(now.size(), c.content.size());
  EXPECT_TRUE(now == c.content);
  EXPECT_THAT(names_in(folder), ElementsAre(path_text(fs::path(c.file))));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicWrite,
    ::testing::Values(Write{"Text", u8"", u8"f.json", "{\"a\": 1}\n", 1},
                      Write{"Binary", u8"", u8"f.bin", std::string("a\0b\r\n\xd9\x85", 6), 1},
                      Write{"Empty", u8"", u8"empty.json", "", 1},
                      Write{"PersianNames",
                            u8"\u0627\u0648\u0631\u0648\u0646\u062a\u0627-\u062f\u0627\u062f\u0647\u200c\u0647\u0627",
                            u8"\u0642\u0648\u0627\u0639\u062f.json",
                            "{\"\u0628\u0631\u0646\u0627\u0645\u0647\": 1}", 1},
                      Write{"ManyPiecesUnderASpacedPersianName", u8"\u06af\u0632\u0627\u0631\u0634 \u06f1",
                            u8"\u062e\u0631\u0648\u062c\u06cc \u06f1.csv", std::string(3 << 20, 'x') + "\n", 300}),
    [](const auto& info) { return std::string(info.param.label); });

// --- One table of writes that fail --------------------------------------------------

struct Failure {
  const char* label;
  // Makes the situation under the test's folder; gives the target.
  fs::path (*prepare)(const fs::path& dir);
  // The producer gives half the content and then throws.
  bool producer_throws;
  // What the error names.
  const char8_t* named;
  // Only folder permissions stop the write (they do not stop root, and Wine
  // ignores a folder's read-only attribute).
  bool by_permissions = false;
};

constexpr const char* PRODUCER_FAILED = "the producer stopped";

fs::path in_missing_folder(const fs::path& dir) { return dir / "missing" / "f.json"; }
fs::path in_missing_persian_folder(const fs::path& dir) {
  return dir / fs::path(u8"\u067e\u0648\u0634\u0647\u200c\u06cc \u06af\u0645") /
         fs::path(u8"\u062a\u0646\u0638\u06cc\u0645\u0627\u062a.json");
}
fs::path folder_in_the_way(const fs::path& dir) {
  fs::create_directories(dir / "taken" / "inside");
  return dir / "taken";
}
fs::path old_file(const fs::path& dir) {
  write_file_atomic(dir / fs::path(u8"\u062e\u0631\u0648\u062c\u06cc.csv"), "old,whole\n");
  return dir / fs::path(u8"\u062e\u0631\u0648\u062c\u06cc.csv");
}
fs::path in_read_only_folder(const fs::path& dir) {
  fs::create_directories(dir / "read-only");
  write_file_atomic(dir / "read-only" / "f.json", "old");
  fs::permissions(dir / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
  return dir / "read-only" / "f.json";
}

void PrintTo(const Failure& f, std::ostream* out) { *out << f.label; }

class FailedWrite : public Files, public ::testing::WithParamInterface<Failure> {};

TEST_P(FailedWrite, NamesTheFileAndLeavesEverythingAsItWas) {
  const Failure& c = GetParam();
  const fs::path target = c.prepare(dir);
  if (c.by_permissions) {
    if (std::FILE* probe = platform::open_file(target.parent_path() / "probe", "wb")) {
      std::fclose(probe);
      fs::remove(target.parent_path() / "probe");
      GTEST_SKIP() << "this user can write into a read-only folder (root, or Wine)";
    }
  }
  const auto before = tree(dir);
  const std::string content(1 << 20, 'n');
  try {
    write_file_atomic(target, [&](const platform::ContentSink& sink) {
      sink(std::string_view(content).substr(0, content.size() / 2));
      if (c.producer_throws) throw std::runtime_error(PRODUCER_FAILED);
      sink(std::string_view(content).substr(content.size() / 2));
    });
    ADD_FAILURE() << "the write succeeded";
  } catch (const std::runtime_error& e) {
    const std::u8string named(c.named);
    EXPECT_THAT(e.what(), HasSubstr(std::string(named.begin(), named.end())));
  }
  EXPECT_EQ(tree(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedWrite,
    ::testing::Values(Failure{"MissingFolder", in_missing_folder, false, u8"missing"},
                      Failure{"MissingPersianFolder", in_missing_persian_folder, false,
                              u8"\u067e\u0648\u0634\u0647\u200c\u06cc \u06af\u0645"},
                      Failure{"FolderInTheWay", folder_in_the_way, false, u8"taken"},
                      Failure{"ProducerThrows", old_file, true, u8"the producer stopped"},
                      Failure{"ReadOnlyFolder", in_read_only_folder, false, u8"read-only", true}),
    [](const auto& info) { return std::string(info.param.label); });

// --- The platform's two steps -------------------------------------------------------

TEST_F(Files, DurableWriteNeverOverwritesAnExistingTemporaryFile) {
  const fs::path temp = dir / ".f.json.tmp-of-another-writer";
  write_file_atomic(temp, "theirs");
  EXPECT_THROW(platform::write_file_durably(temp, dir / "f.json", in_pieces("mine", 1)), std::runtime_error);
  EXPECT_EQ(read_file(temp), "theirs");
  EXPECT_FALSE(fs::exists(dir / "f.json"));
}

TEST_F(Files, ConcurrentWritersNeverLeaveAMixedFile) {
  const fs::path target = dir / "f.txt";
  const std::string a(200000, 'a'), b(100000, 'b');
  write_file_atomic(target, a);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) write_file_atomic(target, t % 2 ? a : b);
    });
  for (int i = 0; i < 200; ++i) {
    const std::string seen = read_file(target);
    ASSERT_TRUE(seen == a || seen == b) << "size " << seen.size();
  }
  for (auto& t : threads) t.join();
}

// --- Reading and opening ------------------------------------------------------------

TEST_F(Files, ReadingAMissingFileNamesIt) {
  try {
    read_file(dir / fs::path(u8"\u0647\u06cc\u0686.json"));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("\u0647\u06cc\u0686.json"));
  }
}

TEST_F(Files, OpenFileAppendsByAPersianPathAndGivesNullForAMissingFolder) {
  const fs::path folder =
      dir / fs::path(u8"\u0627\u0648\u0631\u0648\u0646\u062a\u0627-\u062f\u0627\u062f\u0647\u200c\u0647\u0627");
  fs::create_directories(folder);
  const fs::path file = folder / fs::path(u8"\u06af\u0632\u0627\u0631\u0634.log");
  for (const char* line : {"\u062e\u0637\u0627\r\n", "\u06f2\n"}) {
    std::FILE* f = platform::open_file(file, "ab");
    ASSERT_NE(f, nullptr);
    std::fputs(line, f);
    std::fclose(f);
  }
  EXPECT_EQ(read_file(file), "\u062e\u0637\u0627\r\n\u06f2\n");
  EXPECT_EQ(platform::open_file(dir / "missing" / "x.log", "rb"), nullptr);
}

#ifndef _WIN32
// --- Linux only: POSIX permission bits ----------------------------------------------

TEST_F(Files, LinuxAtomicWriteKeepsThePermissionsOfTheReplacedFile) {
  const fs::path target = dir / "private.json";
  write_file_atomic(target, "a");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  write_file_atomic(target, "b");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(target), "b");
}
#endif

}  // namespace
}  // namespace orvanta::testing
