// The setup step: fixes the application data folder once, before any command is served.
#pragma once

#include <filesystem>
#include <optional>

#include "lib/result.h"

namespace kvl {

// Also the name of the application data folder.
inline constexpr const char* k_app_identifier = "com.brindlewood.kinvale";
// The maker's sibling application, whose files a first start carries over.
inline constexpr const char* k_sibling_identifier = "com.brindlewood.sorrelby";

// True when the data folder does not exist yet or holds no entry. Any other listing failure
// answers false: a transient error must never lead to user files being replaced.
bool needs_carry_over(const std::filesystem::path& data_folder);

// Copies every file that lies directly in the sibling folder beside `data_folder` into it
// (links followed, subfolders not entered, every failure skipped). Does nothing when the
// sibling folder is not a directory.
void carry_over_from_sibling(const std::filesystem::path& data_folder);

// Carries files over when the folder needs it, then creates the folder (a failure is left for
// the store's own file errors to report).
void prepare_data_folder(const std::filesystem::path& data_folder);

// Resolves `<user data folder>/com.brindlewood.kinvale`, prepares it and publishes it with
// set_data_dir. Fails only when the user data folder
// is unknown (nullopt).
Result<std::filesystem::path> run_setup(const std::optional<std::filesystem::path>& user_data);

}  // namespace kvl
