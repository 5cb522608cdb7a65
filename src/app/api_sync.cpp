// The bridge's methods for sharing with other computers, and the dashboard's
// choice of computers to show.
#include <mutex>
#include <set>
#include <system_error>

#include "app/api.h"
#include "app/device_view.h"
#include "change_files.h"
#include "device_identity.h"
#include "paths.h"
#include "settings.h"
#include "sync_store.h"
#include "sync_worker.h"

namespace orvanta::app {

namespace {

namespace fs = std::filesystem;
using sync::Identity;

std::mutex view_mutex;
db::Devices view{db::Devices::Kind::all, {}};

json error(std::string message) { return json{{"status", "error"}, {"message", std::move(message)}}; }

json problems_json(const std::vector<sync::Problem>& problems, const std::string& device) {
  json out = json::array();
  for (const auto& p : problems)
    if (p.device == device) out.push_back(json{{"file", p.file}, {"message", p.message}});
  return out;
}

std::string view_name(const db::Devices& d) {
  switch (d.kind) {
    case db::Devices::Kind::this_computer: return "this";
    case db::Devices::Kind::one: return d.id;
    case db::Devices::Kind::all: break;
  }
  return "all";
}

// The other computers whose manifests this key opens: none when the folder
// has no other computer yet.
struct Others {
  int present = 0;
  int opened = 0;
};
Others others_in(const fs::path& folder, const std::string& own_id, const std::string& key) {
  Others others;
  std::error_code ec;
  for (fs::directory_iterator it(folder / "devices", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string id = path_text(it->path().filename());
    if (id == own_id || !sync::is_device_id(id)) continue;
    const fs::path manifest = it->path() / std::string(sync::MANIFEST_NAME);
    if (!fs::exists(manifest, ec)) continue;
    ++others.present;
    try {
      (void)sync::decode_manifest(read_file(manifest), key, id);
      ++others.opened;
    } catch (const std::exception&) {
    }
  }
  return others;
}

void set_sync_member(const char* name, json value) {
  json current = settings::load_stored_settings()[settings::keys::SYNC];
  if (!current.is_object()) current = settings::DEFAULT_SETTINGS()[settings::keys::SYNC];
  current[name] = std::move(value);
  settings::set_members(json{{settings::keys::SYNC, current}});
}

void wake_worker() {
  if (const auto worker = sync::current_worker()) worker->sync_now();
}

}  // namespace

db::Devices shown_devices() {
  std::lock_guard lock(view_mutex);
  return view;
}

void show_devices(db::Devices devices) {
  std::lock_guard lock(view_mutex);
  view = std::move(devices);
}

json Api::get_sync_state() {
  const sync::Choices choices = sync::choices_of(settings::load_settings());
  const Identity identity = sync::this_identity();
  const auto worker = sync::current_worker();
  const sync::Status status = worker ? worker->status() : sync::Status{};
  json devices = json::array();
  std::set<std::string> known{"", identity.id};
  for (const auto& d : sync::store::peer_devices()) {
    known.insert(d.id);
    devices.push_back(json{{"id", d.id},
                           {"name", d.name.empty() ? d.id.substr(0, 8) : d.name},
                           {"segments", d.segments},
                           {"last_received", d.last_received ? json(*d.last_received) : json(nullptr)},
                           {"problems", problems_json(status.problems, d.id)}});
  }
  json problems = problems_json(status.problems, "");
  for (const auto& p : problems_json(status.problems, identity.id)) problems.push_back(p);
  // A computer none of whose files was taken (another pairing code, say) is
  // not listed; its problems are the folder's, named by its folder.
  for (const auto& p : status.problems)
    if (!known.count(p.device))
      problems.push_back(json{{"file", "devices/" + p.device + "/" + p.file}, {"message", p.message}});
  return json{{"status", "success"},
              {"enabled", choices.enabled},
              {"folder", path_text(choices.folder)},
              {"share_titles", choices.share_titles},
              {"this_device", json{{"id", identity.id}, {"name", identity.name}}},
              {"pairing_code", choices.enabled && !identity.key.empty() ? json(sync::pairing_code(identity.key))
                                                                        : json(nullptr)},
              {"running", status.running},
              {"clashed", status.clashed},
              {"last_write", status.last_write ? json(*status.last_write) : json(nullptr)},
              {"last_read", status.last_read ? json(*status.last_read) : json(nullptr)},
              {"passes", status.passes},
              {"waiting", sync::store::outbox_size()},
              {"devices", std::move(devices)},
              {"problems", std::move(problems)},
              {"view", view_name(shown_devices())}};
}

json Api::choose_sync_folder() {
  const std::optional<fs::path> chosen = dialog_ ? dialog_->ask_for_folder() : std::nullopt;
  return json{{"path", chosen && !chosen->empty() ? json(path_text(*chosen)) : json(nullptr)}};
}

json Api::enable_sync(const json& folder_text, const json& code) {
  if (!folder_text.is_string() || is_blank(folder_text)) return error("پوشهٔ همگام\u200cسازی را انتخاب کنید.");
  const fs::path folder = fs::u8path(trim(folder_text.get<std::string>()));
  std::error_code ec;
  if (!folder.is_absolute() || !fs::is_directory(folder, ec)) return error("این پوشه پیدا نشد.");
  if (fs::equivalent(folder, paths::get_base_dir(), ec))
    return error("پوشهٔ داده\u200cهای اوروانتا نمی\u200cتواند پوشهٔ همگام\u200cسازی باشد.");
  Identity identity = sync::this_identity();
  std::string key;
  if (!is_blank(code)) {
    const auto typed = code.is_string() ? sync::key_of_code(code.get<std::string>()) : std::nullopt;
    if (!typed) return error("کد جفت\u200cسازی درست خوانده نشد: ۲۴ حرف و رقم است، مانند آنچه رایانهٔ دیگر نشان می\u200cدهد.");
    key = *typed;
    const Others others = others_in(folder, identity.id, key);
    if (others.present > 0 && others.opened == 0)
      return error("این کد با رایانه\u200cهای این پوشه جور نیست. کد را از یکی از همان رایانه\u200cها دوباره بخوانید.");
  } else {
    const std::string own = identity.key.empty() ? sync::new_key() : identity.key;
    const Others others = others_in(folder, identity.id, own);
    if (others.present > others.opened)
      return error("در این پوشه رایانه\u200cهای دیگری هم هستند. کد جفت\u200cسازی را که یکی از آن\u200cها نشان می\u200cدهد اینجا وارد کنید.");
    key = own;
  }
  if (identity.key != key) {
    identity.key = key;
    sync::save_identity(identity);
  }
  const sync::Choices before = sync::choices_of(settings::load_stored_settings());
  json current = settings::load_stored_settings()[settings::keys::SYNC];
  if (!current.is_object()) current = settings::DEFAULT_SETTINGS()[settings::keys::SYNC];
  current["enabled"] = true;
  current["folder"] = path_text(folder);
  settings::set_members(json{{settings::keys::SYNC, current}});
  // A new folder gets the whole history; the same one, still shared, only
  // what changed.
  if (!(before.enabled && before.folder == folder && sync::store::outbox_running())) sync::store::start_outbox();
  wake_worker();
  return get_sync_state();
}

json Api::disable_sync() {
  set_sync_member("enabled", false);
  sync::store::stop_outbox();
  wake_worker();
  return get_sync_state();
}

json Api::set_device_name(const json& name) {
  std::string checked;
  try {
    checked = sync::checked_device_name(name);
  } catch (const std::invalid_argument& e) {
    return error(e.what());
  }
  Identity identity = sync::this_identity();
  identity.name = checked;
  sync::save_identity(identity);
  wake_worker();
  return get_sync_state();
}

json Api::set_sync_titles(const json& share) {
  if (!share.is_boolean()) throw std::invalid_argument("share must be true or false");
  set_sync_member("share_titles", share.get<bool>());
  return get_sync_state();
}

json Api::sync_now() {
  const auto worker = sync::current_worker();
  const std::int64_t passes = worker ? worker->status().passes : 0;
  wake_worker();
  return json{{"status", "success"}, {"passes", passes}};
}

json Api::set_device_view(const json& device) {
  if (!device.is_string()) throw std::invalid_argument("device must be \"all\", \"this\" or a device id");
  const std::string d = device.get<std::string>();
  if (d == "all") {
    show_devices({db::Devices::Kind::all, {}});
  } else if (d == "this" || d == sync::this_identity().id) {
    show_devices({});
  } else if (sync::is_device_id(d)) {
    show_devices({db::Devices::Kind::one, d});
  } else {
    return error("این رایانه شناخته نیست.");
  }
  return json{{"status", "success"}, {"view", view_name(shown_devices())}};
}

}  // namespace orvanta::app
