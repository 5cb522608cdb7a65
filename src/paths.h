// Where the program's files live: the data directory (beside the executable)
// for everything it writes, and the resource directory for what it ships.
#pragma once

#include <filesystem>
#include <string_view>

namespace orvanta::paths {

// The folder of the running executable, unless use_base_dir() moved it.
std::filesystem::path get_base_dir();
// The folder of the shipped resources: "resources" beside the executable.
std::filesystem::path get_resource_dir();
std::filesystem::path get_resource_path(std::string_view relative);
// Relocates the data directory and/or resource directory for the whole
// process (used by embedders and tests that run in a temporary folder).
void use_base_dir(const std::filesystem::path& dir);
void use_resource_dir(const std::filesystem::path& dir);

std::filesystem::path LOG_PATH();

// The full path of the running executable.
std::filesystem::path executable_path();

}  // namespace orvanta::paths
