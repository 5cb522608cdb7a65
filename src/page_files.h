// The one rule for serving the dashboard page's files, shared by every shell
// and by the HTTP test tool: which file an address names (percent-decoded,
// never outside the page's folder) and the type it is sent with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::app {

// Percent-decoding of an address path. nullopt for a broken escape and for
// an escaped '/' or NUL, which would change how the path splits.
std::optional<std::string> percent_decode(std::string_view text);

// The file of the folder `root` that `address` names: the part of the
// address after the origin's "/", with any query or fragment. nullopt for
// anything that is not a regular file inside that folder: "..", ".",
// absolute paths, links leading out, a missing file, a folder, an empty path.
std::optional<std::filesystem::path> resolve_page_file(const std::filesystem::path& root, std::string_view address);

// The MIME type a page file is sent with; unknown extensions are
// application/octet-stream.
std::string mime_type(const std::filesystem::path& file);

}  // namespace orvanta::app
