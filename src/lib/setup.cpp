#include "lib/setup.h"

#include <unistd.h>

#include <string>

#include "lib/atomic_file.h"
#include "lib/data_dir.h"

namespace kvl {
namespace fs = std::filesystem;

bool needs_carry_over(const fs::path& data_folder) {
  std::error_code ec;
  fs::directory_iterator it(data_folder, ec);
  if (ec) return ec == std::errc::no_such_file_or_directory;
  return it == fs::directory_iterator();
}

namespace {

// Copies through a temporary name so that a failed copy never leaves a cut-off file that
// would later be taken for the user's own.
void copy_one(const fs::path& from, const fs::path& to) {
  fs::path partial = to;
  partial += ".carry-" + std::to_string(::getpid());
  std::error_code ec;
  if (!fs::copy_file(from, partial, fs::copy_options::overwrite_existing, ec) || ec) {
    fs::remove(partial, ec);
    return;
  }
  fs::rename(partial, to, ec);
  if (ec) fs::remove(partial, ec);
}

}  // namespace

void carry_over_from_sibling(const fs::path& data_folder) {
  if (!data_folder.has_parent_path() || data_folder.parent_path() == data_folder) return;
  const fs::path sibling = data_folder.parent_path() / k_sibling_identifier;
  std::error_code ec;
  if (!fs::is_directory(sibling, ec)) return;
  fs::create_directories(data_folder, ec);
  fs::directory_iterator it(sibling, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    std::error_code entry_ec;
    // Links are followed; what is then a folder, or no file at all, stays behind.
    fs::file_status status = fs::status(entry, entry_ec);
    if (entry_ec || !fs::is_regular_file(status)) continue;
    copy_one(entry, data_folder / entry.filename());
  }
}

void prepare_data_folder(const fs::path& data_folder) {
  if (needs_carry_over(data_folder)) carry_over_from_sibling(data_folder);
  std::error_code ec;
  fs::create_directories(data_folder, ec);
  sweep_stale_temp_files(data_folder);
}

Result<fs::path> run_setup(const std::optional<fs::path>& user_data) {
  if (!user_data || user_data->empty()) {
    return CommandError::other("could not determine the user's data folder (no home folder)");
  }
  const fs::path folder = *user_data / k_app_identifier;
  prepare_data_folder(folder);
  set_data_dir(folder);
  return folder;
}

}  // namespace kvl
