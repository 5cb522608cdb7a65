// This computer's identity among the computers that share a sync folder:
// a random id made at first use and kept with the data (device.json, never
// derived from the host name), the name the user gives it, and the key the
// paired computers share. The key travels between them as a pairing code
// that the user reads on one computer and types on the other.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common.h"

namespace orvanta::sync {

struct Identity {
  std::string id;    // 32 lower-case hex digits
  std::string name;  // as the user named this computer
  std::string key;   // the shared key's bytes; empty until paired
};

std::filesystem::path IDENTITY_PATH();  // device.json in the data folder

// The stored identity, or a new one (a fresh id, `default_name`, no key)
// written there first. A file that cannot be read is kept beside as
// device.json.broken and replaced. Throws std::runtime_error when the
// folder cannot be written.
Identity load_or_make_identity(const std::string& default_name);
void save_identity(const Identity& identity);
// A fresh id (for a computer that must stop sharing an id with another).
std::string new_device_id();

// The key's length in bytes and a fresh one.
inline constexpr std::size_t KEY_BYTES = 15;
std::string new_key();
// The key as the user reads it: 24 letters and digits in six groups
// ("7KQ2-…"), without letters that read alike (I, L, O, U).
std::string pairing_code(std::string_view key);
// The key a typed code names, forgiving spaces, dashes, lower case, digits
// of any script and the look-alike letters; nullopt for anything else.
std::optional<std::string> key_of_code(std::string_view typed);

// A device name from the page: trimmed, 1–60 code points. Throws
// std::invalid_argument with a Persian message.
std::string checked_device_name(const json& value);

}  // namespace orvanta::sync
