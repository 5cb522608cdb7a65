// Where the program's files live: the data directory for everything it
// writes, and the resource directory for what it ships.
//
// The data directory is the platform's per-user data folder where it has one
// (Linux: $XDG_DATA_HOME/orvanta), or the executable's folder (Windows, and
// any executable whose folder holds a file named "portable"). Data that
// earlier runs left beside an executable without that marker is moved once
// into the per-user folder at start (prepare_data_dir).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_move.h"

namespace orvanta::paths {

// The file whose presence in the executable's folder keeps the data there.
inline constexpr std::string_view PORTABLE_MARKER = "portable";

// The data directory: the one use_base_dir() set, else the one chosen for
// the running executable (choose_data_dir). Neither checks nor creates.
std::filesystem::path get_base_dir();
// The folder of the shipped resources: "resources" beside the executable
// (build folder, portable copy) or the installed share folder.
std::filesystem::path get_resource_dir();
std::filesystem::path get_resource_path(std::string_view relative);
// Relocates the data directory and/or resource directory for the whole
// process (used by embedders and tests that run in a temporary folder); an
// empty path goes back to the folder chosen for the executable.
void use_base_dir(const std::filesystem::path& dir);
void use_resource_dir(const std::filesystem::path& dir);

std::filesystem::path LOG_PATH();

// The full path of the running executable.
std::filesystem::path executable_path();

// --- Provided by each platform --------------------------------------------
// This user's data folder for the program, or nullopt where data stays beside
// the executable (Windows) or none can be named (no HOME).
std::optional<std::filesystem::path> user_data_dir();
// Where the shipped resources may be, best first, for an executable in
// `exe_dir`: the build and portable layout, then the installed one.
std::vector<std::filesystem::path> resource_dir_candidates(const std::filesystem::path& exe_dir);

// --- The choice and the one-time move ---------------------------------------
// `exe_dir` when it holds the portable marker or there is no user folder,
// else `user_dir`.
std::filesystem::path choose_data_dir(const std::filesystem::path& exe_dir,
                                      const std::optional<std::filesystem::path>& user_dir);
// The first candidate that is a folder; the first one when none is.
std::filesystem::path choose_resource_dir(const std::vector<std::filesystem::path>& candidates);

// Start-up of every program: when the data directory is not the executable's
// own folder (and no use_base_dir() override is set), creates it (owner-only)
// and moves earlier data from the executable's folder (move_earlier_data). Throws
// std::runtime_error when the folder cannot be created or the move fails.
DataMove prepare_data_dir();

// The executable's folder when prepare_data_dir found a database there as
// well as in the data directory.
std::optional<std::filesystem::path> other_data_dir();

}  // namespace orvanta::paths
