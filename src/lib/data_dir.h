// The application data folder, fixed once by the setup step.
#pragma once

#include <filesystem>

#include "lib/result.h"

namespace kvl {

// Fails with "data dir not initialised" before the setup step has run.
Result<std::filesystem::path> data_dir();

// First call wins; later calls are ignored (the folder never changes during a run).
void set_data_dir(const std::filesystem::path& dir);

}  // namespace kvl
