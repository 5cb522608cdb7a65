// Sharing through a synced folder, with two (or three) data folders on one
// machine and the folder's delivery played by hand: changes, corrections and
// undo travel; files delivered twice or out of order change nothing; every
// kind of bad file is refused, named and kept out of the data; two computers
// under one id stop; the reports show every computer, this one or one other,
// and count a moment on two computers once in the total.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "change_files.h"
#include "corrections.h"
#include "db.h"
#include "device_identity.h"
#include "device_sync.h"
#include "paths.h"
#include "settings.h"
#include "sync_store.h"
#include "sync_worker.h"
#include "test_support.h"

using namespace orvanta;
using namespace orvanta::sync;
namespace fs = std::filesystem;

namespace {

const std::string KEY(KEY_BYTES, 'k');
const std::string A_ID(32, 'a');
const std::string B_ID(32, 'b');
const std::string DAY = "2026-12-01";

class Sync : public orvanta::testing::TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    for (const auto* name : {"a", "b", "shared", "delivered"}) fs::create_directories(dir / name);
    use("b");
    db::init_db();
    use("a");
    db::init_db();
    store::start_outbox();
  }
  void use(const char* data) { paths::use_base_dir(dir / data); }
  Identity a{A_ID, "لپ\u200cتاپ", KEY};
  Identity b{B_ID, "رومیزی", KEY};

  // B's view of A's segments: "process|category|start|seconds", in order.
  std::vector<std::string> seen_from_b() {
    use("b");
    db::ShownDevices shown({db::Devices::Kind::one, A_ID});
    std::vector<std::string> out;
    for (const auto& r : db::query_day_segments(DAY))
      out.push_back(r.process_name + "|" + r.category + "|" + r.started_at.substr(11) + "|" +
                    std::to_string(r.duration_seconds));
    return out;
  }
  fs::path a_files() { return dir / "shared" / "devices" / A_ID; }
  // Delivers one of A's files into B's copy of the folder, under `name`.
  void deliver(const std::string& file, const std::string& name, std::string_view bytes = {}) {
    const fs::path to = dir / "delivered" / "devices" / A_ID;
    fs::create_directories(to);
    std::ofstream(to / name, std::ios::binary) << (bytes.empty() ? read_file(a_files() / file) : std::string(bytes));
  }
  ReadResult read_delivered() {
    use("b");
    Syncer syncer(b, dir / "delivered", true);
    auto result = syncer.read_peers();
    problems = syncer.problems();
    return result;
  }
  std::vector<Problem> problems;
};

std::int64_t add(const std::string& process, const std::string& category, const std::string& time, int seconds) {
  db::insert_activity(process, "عنوان " + process, category, DAY + "T" + time, seconds);
  auto all = corrections::segments(corrections::period_of(DAY, DAY), 100);
  return all.front().id;  // newest first
}

TEST_F(Sync, ChangesCorrectionsAndUndoTravelAndRepeatsChangeNothing) {
  add("code", "کار", "09:00:00", 600);
  const auto mail = add("mail", "کار", "10:00:00", 300);
  const auto game = add("game", "بازی", "11:00:00", 120);
  Syncer writer(a, dir / "shared", true);
  EXPECT_EQ(writer.write_own(), 1);
  EXPECT_EQ(writer.write_own(), 0);  // nothing new: no file

  use("b");
  Syncer reader(b, dir / "shared", true);
  EXPECT_EQ(reader.read_peers().files, 1);
  EXPECT_EQ(seen_from_b(), (std::vector<std::string>{"code|کار|09:00:00|600", "mail|کار|10:00:00|300",
                                                       "game|بازی|11:00:00|120"}));

  use("a");
  ASSERT_TRUE(corrections::set_segment_category(mail, "ارتباط"));
  corrections::delete_segment(game);
  EXPECT_EQ(writer.write_own(), 1);
  use("b");
  EXPECT_EQ(reader.read_peers().files, 1);
  EXPECT_EQ(seen_from_b(), (std::vector<std::string>{"code|کار|09:00:00|600", "mail|ارتباط|10:00:00|300"}));

  use("a");
  corrections::undo_deletion();
  writer.write_own();
  use("b");
  reader.read_peers();
  EXPECT_EQ(seen_from_b().size(), 3u);
  // Read again, and by a reader that starts afresh: nothing is taken twice.
  EXPECT_EQ(reader.read_peers().files, 0);
  EXPECT_EQ(Syncer(b, dir / "shared", true).read_peers().files, 0);
  EXPECT_TRUE(reader.problems().empty());

  const auto devices = store::peer_devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "لپ\u200cتاپ");
  EXPECT_EQ(devices[0].segments, 3);
}

TEST_F(Sync, FilesDeliveredTwiceOrOutOfOrderEndTheSame) {
  const auto code = add("code", "کار", "09:00:00", 600);
  Syncer writer(a, dir / "shared", false);
  writer.write_own();
  corrections::set_segment_category(code, "یادگیری");
  writer.write_own();
  corrections::delete_segment(code);
  writer.write_own();
  const auto one = change_file_name(1), two = change_file_name(2), three = change_file_name(3);

  deliver(two, two);
  read_delivered();
  EXPECT_EQ(seen_from_b(), std::vector<std::string>{"code|یادگیری|09:00:00|600"});
  deliver(one, one);  // the older file, late: it changes nothing
  read_delivered();
  EXPECT_EQ(seen_from_b(), std::vector<std::string>{"code|یادگیری|09:00:00|600"});
  deliver(two, two);  // the same file again
  EXPECT_EQ(read_delivered().files, 0);
  deliver(three, three);
  read_delivered();
  EXPECT_TRUE(seen_from_b().empty());
  deliver(one, one);  // the deletion stands
  read_delivered();
  EXPECT_TRUE(seen_from_b().empty());
  EXPECT_TRUE(problems.empty());
}

TEST_F(Sync, RefusedFilesAreNamedAndKeptOut) {
  add("code", "کار", "09:00:00", 600);
  Syncer(a, dir / "shared", true).write_own();
  const std::string good = read_file(a_files() / change_file_name(1));
  const auto signed_body = [](std::string body) {
    body += "\n";
    return body + "hmac-sha256 " + platform::hmac_sha256_hex(KEY, body) + "\n";
  };
  const std::string put =
      R"({"op":"put","segment":9,"process":"x","title":null,"category":"c","start":"2026-12-01T08:00:00","seconds":)";
  struct Case {
    std::string what, name, bytes, message;
  };
  const std::vector<Case> cases = {
      {"cut short", change_file_name(1), good.substr(0, good.size() / 2), "نیمه\u200cکاره"},
      {"another key", change_file_name(1),
       encode(ChangeFile{A_ID, 1, "x", {{9, Put{"x", {}, "c", DAY + "T08:00:00", 5}}}}, std::string(KEY_BYTES, 'z')),
       "امضای پرونده"},
      {"a later format", change_file_name(1),
       signed_body(R"({"format":2,"kind":"changes","device":")" + A_ID + R"(","seq":1,"made_at":"","changes":[]})"),
       "نسخهٔ تازه\u200cتری"},
      {"too large", change_file_name(1), std::string(MAX_FILE_BYTES + 1, 'x'), "بیش از اندازه"},
      {"a conflict copy", "000000000001.sync-conflict-20261201-101010-ABCDEFG.changes", good, "ناسازگاری"},
      {"another device's file", change_file_name(1),
       encode(ChangeFile{B_ID, 1, "x", {}}, KEY), "پوشهٔ نادرستی"},
      {"renamed", change_file_name(2), good, "شمارهٔ درون پرونده"},
      {"a negative length", change_file_name(1),
       signed_body(R"({"format":1,"kind":"changes","device":")" + A_ID + R"(","seq":1,"made_at":"","changes":[)" +
                   put + "-5}]}"),
       "مقدار نادرست"},
      {"a year outside the range", change_file_name(1),
       signed_body(R"({"format":1,"kind":"changes","device":")" + A_ID +
                   R"(","seq":1,"made_at":"","changes":[{"op":"put","segment":9,"process":"x","title":null,)"
                   R"("category":"c","start":"2200-01-01T08:00:00","seconds":5}]})"),
       "مقدار نادرست"},
      {"not JSON", change_file_name(1), signed_body("[[[[[[[[[[[["), "خوانا نیست"},
      {"not ours", "notes.txt", "hello", "از اوروانتا نیست"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "delivered");
    deliver("", c.name, c.bytes);
    EXPECT_EQ(read_delivered().files, 0);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].device, A_ID);
    EXPECT_EQ(problems[0].file, c.name);
    EXPECT_NE(problems[0].message.find(c.message), std::string::npos) << problems[0].message;
    EXPECT_TRUE(seen_from_b().empty());
  }

  // A temporary is a write in progress until its writer has clearly stopped.
  fs::remove_all(dir / "delivered");
  deliver("", ".000000000002.changes.tmp-1-0", "half");
  deliver("", ".syncthing.000000000003.changes.tmp", "half");
  read_delivered();
  EXPECT_TRUE(problems.empty());
  const fs::path left = dir / "delivered" / "devices" / A_ID / ".000000000002.changes.tmp-1-0";
  fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(1));
  read_delivered();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].message.find("نیمه\u200cکاره"), std::string::npos);

  // A folder full of junk is named by a bounded number of its files.
  fs::remove_all(dir / "delivered");
  for (int i = 0; i < 300; ++i) deliver("", "junk" + std::to_string(i), "x");
  read_delivered();
  ASSERT_EQ(problems.size(), 101u);
  EXPECT_NE(problems.back().message.find("۲۰۰"), std::string::npos);

  // The whole file, once it arrives, is taken; nothing was held against it.
  fs::remove_all(dir / "delivered");
  deliver(change_file_name(1), change_file_name(1));
  EXPECT_EQ(read_delivered().files, 1);
  EXPECT_EQ(seen_from_b().size(), 1u);
}

TEST_F(Sync, TwoComputersUnderOneIdStop) {
  add("code", "کار", "09:00:00", 600);
  Syncer(a, dir / "shared", true).write_own();
  use("b");
  Syncer reader(b, dir / "shared", true);
  reader.read_peers();
  // A copied disk: C starts from A's data, with A's id, and its copy of the
  // folder does not have A's next file yet when it writes its own.
  fs::copy(dir / "a", dir / "c", fs::copy_options::recursive);
  fs::copy(dir / "shared", dir / "c-shared", fs::copy_options::recursive);
  use("a");
  add("mail", "کار", "10:00:00", 300);
  Syncer(a, dir / "shared", true).write_own();
  use("b");
  reader.read_peers();
  EXPECT_EQ(seen_from_b().size(), 2u);

  use("c");
  add("game", "بازی", "11:00:00", 1200);
  Syncer(a, dir / "c-shared", true).write_own();
  // The folder's sync then puts C's file 2 in the place of A's.
  const std::string two = change_file_name(2);
  fs::remove(a_files() / two);
  fs::copy_file(dir / "c-shared" / "devices" / A_ID / two, a_files() / two);

  use("b");
  reader.read_peers();
  ASSERT_EQ(reader.problems().size(), 1u);
  EXPECT_NE(reader.problems()[0].message.find("دو رایانه با یک شناسه"), std::string::npos);
  EXPECT_EQ(seen_from_b().size(), 2u);  // what A wrote stays; C's file is not taken

  use("a");
  add("docs", "کار", "12:00:00", 60);
  Syncer again(a, dir / "shared", true);
  EXPECT_EQ(again.write_own(), 0);
  EXPECT_TRUE(again.clashed());
  ASSERT_EQ(again.problems().size(), 1u);
  EXPECT_NE(again.problems()[0].message.find("شناسهٔ همین رایانه"), std::string::npos);
  EXPECT_EQ(again.read_peers().files, 0);
}

TEST_F(Sync, ReportsShowEveryComputerAndCountAMomentOnceInTheTotal) {
  add("code", "کار", "10:00:00", 3600);
  use("b");
  // A's clock runs three hours ahead: its segments keep the times it gave.
  store::apply(ChangeFile{A_ID, 1, "2026-12-01T14:00:00",
                          {{1, Put{"mail", {}, "ارتباط", DAY + "T10:30:00", 3600}},
                           {2, Put{"docs", {}, "کار", DAY + "T13:00:00", 600}}}},
               "m", 1, "2026-12-01T11:00:00");
  db::insert_activity("code", std::nullopt, "کار", DAY + "T10:00:00", 3600);

  const auto report_of = [&](db::Devices devices) {
    db::ShownDevices shown(devices);
    return db::query_period(DAY, DAY);
  };
  const auto all = report_of({db::Devices::Kind::all, ""});
  EXPECT_EQ(all.total_seconds, 7800);
  EXPECT_EQ(all.counted_once_seconds, 5400 + 600);  // 10:00–11:30 once, and 13:00–13:10
  ASSERT_EQ(all.categories.size(), 2u);
  EXPECT_EQ(all.categories[0].total_seconds, 4200);  // کار on both computers
  const auto here = report_of({});
  EXPECT_EQ(here.total_seconds, 3600);
  EXPECT_EQ(here.counted_once_seconds, 3600);
  const auto there = report_of({db::Devices::Kind::one, A_ID});
  EXPECT_EQ(there.total_seconds, 4200);
  EXPECT_EQ(there.counted_once_seconds, 4200);

  // The kept days follow a change on the other computer.
  store::apply(ChangeFile{A_ID, 2, "", {{2, std::nullopt}}}, "n", 1, "2026-12-01T11:05:00");
  EXPECT_EQ(report_of({db::Devices::Kind::all, ""}).total_seconds, 7200);

  db::ShownDevices shown({db::Devices::Kind::all, ""});
  const auto rows = db::query_day_segments(DAY);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].device, "");
  EXPECT_EQ(rows[1].device, A_ID);
  EXPECT_EQ(db::to_json(rows[1])["device"], A_ID);
  EXPECT_FALSE(db::to_json(rows[0]).contains("device"));

  const auto devices = store::peer_devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].last_received, "2026-12-01T11:05:00");  // this computer's clock
}

TEST(SyncIdentity, PairingCodesReadAsTheyAreTyped) {
  const std::string key = new_key();
  const std::string code = pairing_code(key);
  ASSERT_EQ(code.size(), 29u);  // six groups of four
  EXPECT_EQ(key_of_code(code), key);
  const std::string fixed = pairing_code(std::string(KEY_BYTES, '\0'));
  EXPECT_EQ(fixed, "0000-0000-0000-0000-0000-0000");
  struct Typed {
    std::string text;
    bool reads;
  };
  for (const auto& [text, reads] : std::vector<Typed>{
           {"oooo oooo oooo oooo oooo oooo", true},                 // O for 0, lower case, spaces
           {"۰۰۰۰-۰۰۰۰-۰۰۰۰-۰۰۰۰-۰۰۰۰-۰۰۰۰", true},                 // Persian digits
           {"0000-0000-0000-0000-0000-000", false},                 // a symbol short
           {"0000-0000-0000-0000-0000-00000", false},               // one too many
           {"0000-0000-0000-0000-0000-000U", false},                // not in the alphabet
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(key_of_code(text).has_value(), reads);
    if (reads) {
      EXPECT_EQ(*key_of_code(text), std::string(KEY_BYTES, '\0'));
    }
  }
  EXPECT_EQ(key_of_code(std::string("IIII-LLLL-1111-1111-1111-1111")), key_of_code("1111-1111-1111-1111-1111-1111"));
}

TEST_F(Sync, AnIdentityIsMadeOnceAndABrokenOneIsKeptAside) {
  const Identity first = load_or_make_identity("رایانه");
  EXPECT_TRUE(is_device_id(first.id));
  EXPECT_TRUE(first.key.empty());
  Identity paired = first;
  paired.key = KEY;
  save_identity(paired);
  const Identity again = load_or_make_identity("دیگر");
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.name, "رایانه");
  EXPECT_EQ(again.key, KEY);
  std::ofstream(IDENTITY_PATH()) << "{broken";
  const Identity fresh = load_or_make_identity("رایانه");
  EXPECT_NE(fresh.id, first.id);
  EXPECT_TRUE(fs::exists(dir / "a" / "device.json.broken"));
}

}  // namespace

namespace {

// The worker's status once its first pass is done (it makes one at start).
Status first_status(Worker& worker) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  Status s = worker.status();
  while (!s.last_read && s.problems.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    s = worker.status();
  }
  return s;
}

TEST_F(Sync, TheWorkerSharesWhenTurnedOnAndNamesAFolderItCannotUse) {
  Identity here = load_or_make_identity("رایانه");
  here.key = KEY;
  save_identity(here);
  struct Case {
    std::string what;
    std::function<fs::path()> folder;  // prepares the sync folder
    std::string problem;               // empty: it shares
  };
  const std::vector<Case> cases = {
      {"a folder that is there", [&] { return dir / "shared"; }, ""},
      {"a folder that is gone", [&] { return dir / "gone"; }, "در دسترس نیست"},
      {"a folder where nothing can be written",
       [&] {
         fs::create_directories(dir / "blocked");
         std::ofstream(dir / "blocked" / "devices") << "a file where the devices' folder belongs";
         return dir / "blocked";
       },
       "نمی\u200cتوان نوشت"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings::set_members(json{{settings::keys::SYNC, {{"enabled", true}, {"folder", path_text(c.folder())}}}});
    Worker worker(std::chrono::seconds(600), std::chrono::seconds(600));
    const Status status = first_status(worker);
    if (c.problem.empty()) {
      EXPECT_TRUE(status.running);
      EXPECT_TRUE(status.last_write.has_value());
      EXPECT_TRUE(fs::exists(dir / "shared" / "devices" / here.id / "manifest.json"));
    } else {
      ASSERT_FALSE(status.problems.empty());
      EXPECT_NE(status.problems[0].message.find(c.problem), std::string::npos) << status.problems[0].message;
    }
  }
}

}  // namespace
