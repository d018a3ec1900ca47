// One data folder per test process (each test case runs as its own process under CTest).
#pragma once

#include <filesystem>
#include <string>

namespace kvl::testing {

// A fresh temporary folder, published as the data folder on first use and removed at exit.
const std::filesystem::path& test_data_dir();

// A fresh temporary folder beside it, for plain-file tests.
std::filesystem::path make_temp_dir(const std::string& tag);

}  // namespace kvl::testing
