/*
 * Creates temporary test folders with mkdtemp and records each one in a single process-wide list.
 * A global gtest environment deletes every listed folder after all tests have run. test_data_dir
 * creates its folder once and publishes it through set_data_dir.
 */
#include "store/test_data_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "lib/data_dir.h"

namespace kvl::testing {
namespace {

std::vector<std::filesystem::path>& made() {
  static std::vector<std::filesystem::path> dirs;
  return dirs;
}

class CleanUp : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    // Errors go into ec and are ignored, so a folder that cannot be removed does not stop the
    // removal of the rest.
    for (const auto& dir : made()) std::filesystem::remove_all(dir, ec);
  }
};

[[maybe_unused]] auto* const g_cleanup = ::testing::AddGlobalTestEnvironment(new CleanUp);

}  // namespace

std::filesystem::path make_temp_dir(const std::string& tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("kvl-" + tag + "-XXXXXX"));
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  made().emplace_back(pattern);
  return pattern;
}

const std::filesystem::path& test_data_dir() {
  static const std::filesystem::path dir = [] {
    auto d = make_temp_dir("data");
    set_data_dir(d);
    return d;
  }();
  return dir;
}

}  // namespace kvl::testing
