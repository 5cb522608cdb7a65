#include "device_sync.h"

#include <algorithm>
#include <system_error>

#include "change_files.h"
#include "sync_store.h"

namespace orvanta::sync {

namespace {

namespace fs = std::filesystem;

// An unfinished temporary of a writer is only a problem once its writer has
// clearly stopped.
constexpr auto STALE_TEMPORARY = std::chrono::minutes(10);

const std::string CLONE_OF_THIS =
    "رایانهٔ دیگری با شناسهٔ همین رایانه در پوشه می\u200cنویسد (شاید دیسک یکی از روی دیگری رونوشت شده است). "
    "همگام\u200cسازی متوقف شد تا داده\u200cها درهم نشوند.";
const std::string CLONE_OF_PEER =
    "دو رایانه با یک شناسه در این پوشه می\u200cنویسند (شاید دیسک یکی از روی دیگری رونوشت شده است)؛ "
    "تغییرات این شناسه دیگر خوانده نمی\u200cشود.";
const std::string CONFLICT_COPY =
    "رونوشت ناسازگاری Syncthing: این پرونده را دو رایانه با هم نوشته\u200cاند و کنار گذاشته شد.";
const std::string HALF_WRITTEN = "پرونده\u200cای نیمه\u200cکاره از نوشتنی که تمام نشد مانده است.";
const std::string NOT_OURS = "این پرونده از اوروانتا نیست.";

std::string name_of(const fs::path& p) { return path_text(p.filename()); }

bool is_temporary(std::string_view name) { return name.starts_with("."); }

bool is_syncthing_partial(std::string_view name) {
  return name.starts_with(".syncthing.") && name.ends_with(".tmp");
}

bool is_stale(const fs::path& p) {
  std::error_code ec;
  const auto written = fs::last_write_time(p, ec);
  return !ec && fs::file_time_type::clock::now() - written > STALE_TEMPORARY;
}

std::string read_checked_size(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  if (ec) throw Refused("پرونده خوانده نمی\u200cشود.");
  if (size > MAX_FILE_BYTES) throw Refused("پرونده بیش از اندازه بزرگ است.");
  try {
    return read_file(p);
  } catch (const std::exception&) {
    throw Refused("پرونده خوانده نمی\u200cشود.");
  }
}

std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

Syncer::Syncer(Identity identity, fs::path folder, bool share_titles, const Clock& clock)
    : identity_(std::move(identity)), folder_(std::move(folder)), share_titles_(share_titles), clock_(clock) {}

fs::path Syncer::own_folder() const { return folder_ / "devices" / identity_.id; }

void Syncer::note(const std::string& device, const std::string& file, std::string message) {
  // A folder full of junk is named by a few of its files and a count, so
  // neither memory nor the devices page grows with it.
  if (problems_.size() >= MAX_PROBLEMS) {
    ++problems_left_out_;
    return;
  }
  problems_.push_back({device, file, std::move(message)});
}

void Syncer::close_problems() {
  if (problems_left_out_ > 0)
    problems_.push_back({"", "", "و " + persian_digits(std::to_string(problems_left_out_)) +
                                     " پروندهٔ ردشدهٔ دیگر که نامشان آورده نشد."});
  problems_left_out_ = 0;
}

void Syncer::check_own_folder() {
  own_problems_.clear();
  const auto written = store::written_files();
  const std::int64_t newest = written.empty() ? 0 : written.rbegin()->first;
  for (const fs::path& p : entries_of(own_folder())) {
    const std::string name = name_of(p);
    const auto seq = seq_of(name);
    if (is_conflict_copy(name)) {
      clashed_ = true;
      continue;
    }
    if (!seq) continue;
    const auto mine = written.find(*seq);
    if (mine == written.end()) {
      clashed_ = true;  // a file this computer never wrote
      continue;
    }
    if (!mine->second.done) continue;
    std::error_code ec;
    const Seen now{fs::file_size(p, ec), fs::last_write_time(p, ec)};
    if (ec) continue;
    auto [it, first_sight] = seen_.try_emplace(p, now);
    // At the first check the newest files are read (another writer starts
    // after the copy was made); later, any file whose size or time moved.
    const bool read_it = first_sight ? (!own_checked_once_ && *seq > newest - 100) : !(it->second == now);
    if (!read_it) continue;
    it->second = now;
    std::string bytes;
    try {
      bytes = read_file(p);
    } catch (const std::exception&) {
    }
    if (mac_of(bytes) != mine->second.mac) clashed_ = true;
  }
  own_checked_once_ = true;
  if (clashed_) own_problems_.push_back({identity_.id, "", CLONE_OF_THIS});
}

std::int64_t Syncer::write_own() {
  problems_ = own_problems_;
  if (identity_.key.empty()) return 0;
  const fs::path own = own_folder();
  fs::create_directories(own);
  check_own_folder();
  problems_ = own_problems_;
  if (clashed_) return 0;

  auto written = store::written_files();
  std::int64_t last = 0;
  // A file whose write a crash cut short: finished when it is in place whole,
  // else forgotten (its changes are still queued).
  for (auto& [seq, w] : written) {
    if (!w.done) {
      std::string bytes;
      try {
        bytes = read_file(own / change_file_name(seq));
      } catch (const std::exception&) {
      }
      if (!bytes.empty() && mac_of(bytes) == w.mac) {
        store::record_written(seq);
        w.done = true;
      } else {
        store::forget_intent(seq);
        continue;
      }
    }
    last = std::max(last, seq);
  }

  std::int64_t files = 0;
  for (;;) {
    auto pending = store::take_pending(MAX_CHANGES_PER_FILE, share_titles_);
    if (pending.changes.empty()) break;
    ChangeFile file{identity_.id, last + 1, timestamp_text(clock_.local_now()), std::move(pending.changes)};
    const std::string bytes = encode(file, identity_.key);
    store::record_intent(file.seq, mac_of(bytes), static_cast<std::int64_t>(bytes.size()), pending.upto);
    write_file_atomic(own / change_file_name(file.seq), bytes);
    store::record_written(file.seq);
    last = file.seq;
    ++files;
  }

  // The manifest names this computer and its last file; rewritten only when
  // that changed.
  const fs::path manifest_path = own / std::string(MANIFEST_NAME);
  bool current = false;
  try {
    const Manifest m = decode_manifest(read_file(manifest_path), identity_.key, identity_.id);
    current = m.name == identity_.name && m.last_seq == last;
  } catch (const std::exception&) {
  }
  if (!current)
    write_file_atomic(manifest_path,
                      encode(Manifest{identity_.id, identity_.name, last, timestamp_text(clock_.local_now())},
                             identity_.key));
  return files;
}

void Syncer::read_device(const std::string& device, const fs::path& folder, ReadResult& result) {
  if (auto clash = clashed_peers_.find(device); clash != clashed_peers_.end()) {
    note(device, clash->second, CLONE_OF_PEER);
    return;
  }
  auto applied = store::applied_files(device);
  for (const fs::path& p : entries_of(folder)) {
    const std::string name = name_of(p);
    if (is_conflict_copy(name)) {
      note(device, name, CONFLICT_COPY);
      continue;
    }
    if (is_syncthing_partial(name)) continue;
    if (is_temporary(name)) {
      if (is_stale(p)) note(device, name, HALF_WRITTEN);
      continue;
    }
    if (name == MANIFEST_NAME) {
      try {
        store::remember_device(decode_manifest(read_checked_size(p), identity_.key, device));
      } catch (const Refused& refused) {
        note(device, name, refused.what());
      }
      continue;
    }
    const auto seq = seq_of(name);
    if (!seq) {
      note(device, name, NOT_OURS);
      continue;
    }
    std::error_code ec;
    const Seen now{fs::file_size(p, ec), fs::last_write_time(p, ec)};
    const auto taken = applied.find(*seq);
    if (taken != applied.end() && !ec && static_cast<std::int64_t>(now.size) == taken->second.size) {
      // Taken before: read again only when another writer replaced it since.
      auto [it, first_sight] = seen_.try_emplace(p, now);
      if (first_sight || it->second == now) continue;
      it->second = now;
    }
    try {
      const std::string bytes = read_checked_size(p);
      const std::string mac = mac_of(bytes);
      if (taken != applied.end()) {
        if (mac == taken->second.mac) continue;
        // The same file number with other, authentic content: two writers
        // under one id.
        (void)decode_changes(bytes, identity_.key, device, *seq);
        clashed_peers_[device] = name;
        note(device, name, CLONE_OF_PEER);
        return;
      }
      const ChangeFile file = decode_changes(bytes, identity_.key, device, *seq);
      store::apply(file, mac, static_cast<std::int64_t>(bytes.size()), timestamp_text(clock_.local_now()));
      applied[*seq] = {mac, static_cast<std::int64_t>(bytes.size())};
      if (!ec) seen_[p] = now;
      ++result.files;
      result.changes += static_cast<std::int64_t>(file.changes.size());
    } catch (const Refused& refused) {
      note(device, name, refused.what());
    }
  }
}

ReadResult Syncer::read_peers() {
  ReadResult result;
  problems_ = own_problems_;
  problems_left_out_ = 0;
  if (clashed_ || identity_.key.empty()) return result;
  for (const fs::path& p : entries_of(folder_ / "devices")) {
    const std::string name = name_of(p);
    std::error_code ec;
    if (name == identity_.id) continue;
    if (is_conflict_copy(name)) {
      note("", name, CONFLICT_COPY);
      continue;
    }
    if (is_temporary(name)) continue;
    if (!is_device_id(name) || !fs::is_directory(p, ec)) {
      note("", name, NOT_OURS);
      continue;
    }
    read_device(name, p, result);
  }
  close_problems();
  return result;
}

}  // namespace orvanta::sync
