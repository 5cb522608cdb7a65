// orvanta-import: brings earlier history into the data folder from
// ActivityWatch's JSON export or Orvanta's own CSV export, or only says what
// an import would bring (--preview). The same import as the dashboard's.
#include <cstdio>
#include <exception>
#include <string_view>

#include "app/history_import.h"
#include "logger.h"
#include "paths.h"

namespace {

int usage(std::FILE* out, int status) {
  std::fprintf(out,
               "Usage: orvanta-import [--preview] [--keep-categories] FILE\n"
               "Imports FILE (ActivityWatch's JSON export, or a CSV that Orvanta exported) into\n"
               "the data folder: time already recorded is left out, so importing twice changes\n"
               "nothing, and the dashboard can undo the whole import.\n"
               "  --preview          only say what the import would bring\n"
               "  --keep-categories  keep a CSV's own categories instead of today's rules\n"
               "Data folder: %s\n",
               orvanta::path_text(orvanta::paths::get_base_dir()).c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvanta;
  bool preview = false;
  app::ImportOptions options;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return usage(stdout, 0);
    if (arg == "--preview") {
      preview = true;
    } else if (arg == "--keep-categories") {
      options.keep_categories = true;
    } else if (!arg.empty() && arg[0] != '-' && file == nullptr) {
      file = argv[i];
    } else {
      return usage(stderr, 2);
    }
  }
  if (file == nullptr) return usage(stderr, 2);
  try {
    logger::open_log_at_start();
    const app::ImportSummary s =
        preview ? app::preview_import(file, options) : app::import_history(file, options);
    std::printf("%s\n", app::to_json(s).dump(2, ' ', false, json::error_handler_t::replace).c_str());
    return 0;
  } catch (const app::ImportError& e) {
    std::fprintf(stderr, "orvanta-import: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvanta-import: %s\n", e.what());
    return 1;
  }
}
