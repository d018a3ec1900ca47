// What tells this computer apart from others: its machine id file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kvl::platform {

// The system's machine id files, in the order they are asked.
std::vector<std::filesystem::path> machine_id_files();

// The trimmed content of the first of `files` that is a readable, non-blank regular file;
// "" when none is. Never fails.
std::string machine_id(const std::vector<std::filesystem::path>& files = machine_id_files());

}  // namespace kvl::platform
