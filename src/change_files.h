// The files each computer writes into the shared sync folder, under its own
// devices/<id>/: numbered change files, written once and never rewritten,
// and a small manifest. Each file is its JSON body on the first line and
// "hmac-sha256 <hex>" of that line on the second, under the key the
// computers share since pairing. The format is versioned and is not the
// database's schema (see the README's "Several computers").
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::sync {

inline constexpr int FORMAT = 1;
// A file larger than this is refused unread; a writer keeps far below it.
inline constexpr std::size_t MAX_FILE_BYTES = 8u << 20;
inline constexpr std::size_t MAX_CHANGES_PER_FILE = 5000;
inline constexpr std::string_view MANIFEST_NAME = "manifest.json";
inline constexpr std::string_view CHANGES_SUFFIX = ".changes";
// A device name longer than this (code points) is cut.
inline constexpr std::size_t MAX_DEVICE_NAME_CHARS = 60;

// A segment as another computer holds it now.
struct Put {
  std::string process_name;
  std::optional<std::string> window_title;
  std::string category;
  std::string started_at;  // local "YYYY-MM-DDTHH:MM:SS[.ffffff]"
  std::int64_t duration_seconds = 0;
};
// One segment's new state, by its id on the computer that recorded it:
// its content, or nothing when it was deleted.
struct Change {
  std::int64_t segment = 0;
  std::optional<Put> put;
};
struct ChangeFile {
  std::string device;
  std::int64_t seq = 0;
  std::string made_at;  // the writer's local time
  std::vector<Change> changes;
};
struct Manifest {
  std::string device;
  std::string name;
  std::int64_t last_seq = 0;
  std::string made_at;
};

// A file that is not taken: what() is a Persian sentence for the devices page.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// 32 lower-case hexadecimal digits.
bool is_device_id(std::string_view text);
// "000000000042.changes" for 42, and back; nullopt for any other name.
std::string change_file_name(std::int64_t seq);
std::optional<std::int64_t> seq_of(std::string_view file_name);
// Syncthing's copy of a file changed on two computers at once.
bool is_conflict_copy(std::string_view file_name);

std::string encode(const ChangeFile& file, std::string_view key);
std::string encode(const Manifest& manifest, std::string_view key);
// The file's contents checked: size, both lines whole, the authentication,
// the format version, that it is the file of this device (and number) it
// claims to be, and every value in bounds (texts made whole UTF-8 and cut,
// dates 1970–2100, lengths 0–48 h). Throws Refused.
ChangeFile decode_changes(std::string_view bytes, std::string_view key, std::string_view device, std::int64_t seq);
Manifest decode_manifest(std::string_view bytes, std::string_view key, std::string_view device);
// The authentication line's hex digest, which names a file's content; empty
// when there is none.
std::string mac_of(std::string_view bytes);

}  // namespace orvanta::sync
