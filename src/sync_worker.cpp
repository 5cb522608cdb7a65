#include "sync_worker.h"

#include <atomic>
#include <system_error>

#include "db.h"
#include "logger.h"
#include "paths.h"
#include "platform.h"
#include "settings.h"
#include "sync_store.h"

namespace orvanta::sync {

namespace {

std::mutex current_mutex;
std::shared_ptr<Worker> current;

const std::string FOLDER_MISSING =
    "پوشهٔ همگام\u200cسازی در دسترس نیست؛ تا پیدا شود، تغییرات این رایانه نگه داشته می\u200cشوند.";
const std::string UNWRITABLE =
    "در پوشهٔ همگام‌سازی نمی‌توان نوشت؛ تغییرات این رایانه نگه داشته می‌شوند تا بشود.";
const std::string UNPAIRED = "کد جفت\u200cسازی این رایانه گم شده است؛ همگام\u200cسازی را دوباره روشن کنید.";

}  // namespace

Choices choices_of(const json& settings) {
  Choices c;
  const auto it = settings.find(settings::keys::SYNC);
  if (it == settings.end() || !it->is_object()) return c;
  const json& s = *it;
  if (s.contains("folder") && s["folder"].is_string()) c.folder = std::filesystem::u8path(s["folder"].get<std::string>());
  c.enabled = s.value("enabled", false) == true && !c.folder.empty();
  if (s.contains("share_titles") && s["share_titles"].is_boolean()) c.share_titles = s["share_titles"].get<bool>();
  return c;
}

Identity this_identity() {
  std::string name = trim(platform::computer_name());
  if (name.empty()) name = "این رایانه";
  return load_or_make_identity(name);
}

Worker::Worker(std::chrono::seconds read_every, std::chrono::seconds write_every, const Clock& clock)
    : read_every_(read_every), write_every_(write_every), clock_(clock), thread_([this] { run(); }) {}

Worker::~Worker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Worker::sync_now() {
  {
    std::lock_guard lock(mutex_);
    asked_ = true;
  }
  wake_.notify_all();
}

Status Worker::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void Worker::run() {
  try {
    db::init_db();
  } catch (const std::exception&) {
  }
  auto last_write = std::chrono::steady_clock::now();
  bool first = true;
  for (;;) {
    bool stopping = false, asked = false;
    {
      std::unique_lock lock(mutex_);
      if (!first) wake_.wait_for(lock, read_every_, [this] { return asked_ || stopping_; });
      stopping = stopping_;
      asked = asked_;
      asked_ = false;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool write = first || stopping || asked || now - last_write >= write_every_;
    first = false;
    try {
      pass(write);
    } catch (const std::exception& e) {
      try {
        logger::get_logger("sync").error("sharing with the other computers failed", e.what());
      } catch (...) {
      }
    }
    {
      std::lock_guard lock(mutex_);
      ++status_.passes;
    }
    if (write) last_write = now;
    if (stopping) return;
  }
}

void Worker::pass(bool write) {
  Choices choices;
  try {
    choices = choices_of(settings::load_stored_settings());
  } catch (const std::exception&) {
    return;  // a settings file that cannot be read changes nothing here
  }
  Status next;
  {
    std::lock_guard lock(mutex_);
    next.passes = status_.passes;
  }
  if (!choices.enabled) {
    syncer_.reset();
    std::lock_guard lock(mutex_);
    status_ = next;
    return;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(choices.folder, ec)) {
    next.problems.push_back({"", path_text(choices.folder), FOLDER_MISSING});
    std::lock_guard lock(mutex_);
    status_.running = false;
    status_.problems = next.problems;
    return;
  }
  // One pass at a time per data folder: the desktop program and
  // orvanta-tracker may both run on it, and each pass reads what the other
  // wrote from the database.
  const auto one_at_a_time = platform::lock_file(paths::get_base_dir() / "sync.lock");
  Identity identity = this_identity();
  if (identity.key.empty()) {
    next.problems.push_back({"", "", UNPAIRED});
    std::lock_guard lock(mutex_);
    status_.running = false;
    status_.problems = next.problems;
    return;
  }
  const std::string key = path_text(choices.folder) + "\n" + identity.id + "\n" + identity.name + "\n" +
                          identity.key + (choices.share_titles ? "\n1" : "\n0");
  if (!syncer_ || key != syncer_key_) {
    syncer_ = std::make_unique<Syncer>(identity, choices.folder, choices.share_titles, clock_);
    syncer_key_ = key;
  }
  // Sharing that is on catches every change: after the database was
  // replaced or its records lost, everything is queued again.
  if (!store::outbox_running()) store::start_outbox();
  {
    std::lock_guard lock(mutex_);
    next.last_write = status_.last_write;
    next.last_read = status_.last_read;
  }
  // A folder that cannot be written (read-only, full) keeps this computer's
  // changes queued, says so, and still takes the others'.
  std::optional<Problem> unwritable;
  if (write) {
    try {
      syncer_->write_own();
      next.last_write = timestamp_text(clock_.local_now());
    } catch (const std::exception& e) {
      unwritable = Problem{"", path_text(choices.folder), UNWRITABLE};
      logger::get_logger("sync").error("the sync folder cannot be written", e.what());
    }
  }
  const ReadResult read = syncer_->read_peers();
  if (read.changes > 0) db::note_activities_changed();
  next.last_read = timestamp_text(clock_.local_now());
  next.running = !syncer_->clashed();
  next.clashed = syncer_->clashed();
  next.problems = syncer_->problems();
  if (unwritable) next.problems.insert(next.problems.begin(), *unwritable);
  std::lock_guard lock(mutex_);
  status_ = std::move(next);
}

std::shared_ptr<Worker> current_worker() {
  std::lock_guard lock(current_mutex);
  return current;
}

void set_current_worker(std::shared_ptr<Worker> worker) {
  std::shared_ptr<Worker> previous;
  std::lock_guard lock(current_mutex);
  previous = std::move(current);  // ends after the lock is given back
  current = std::move(worker);
}

}  // namespace orvanta::sync
