// A sync root on a tiny file system that runs full: appends, history and compaction fail with
// the system's text, and nothing acknowledged is lost, before or after space comes back.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "store/test_data_dir.h"
#include "sync/sync_fixtures.h"
#include "tavro-sync/app.h"

namespace kvl::sync {
namespace {

namespace fs = std::filesystem;
constexpr int kSkip = 77;
constexpr const char* kDataset = "apps/kvl/library";

// Every record's value lies between the last acknowledged and the last attempted write.
std::string check_values(const DatasetRead& read, const std::map<std::string, int>& acked,
                         const std::map<std::string, int>& attempted) {
  const json records = json::parse(read.records);
  for (const auto& [key, value] : acked) {
    if (!records.contains(key)) return key + " is gone";
    const int shown = records[key]["v"].get<int>();
    if (shown < value || shown > attempted.at(key)) {
      return key + " shows " + std::to_string(shown) + ", acknowledged " + std::to_string(value);
    }
  }
  return {};
}

// Runs in a child of its own mount namespace, so the small file system is seen nowhere else.
std::string fill_the_disk(const fs::path& base) {
  const fs::path root = base / "small";
  fs::create_directories(root);
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=96k") != 0) {
    return "skip";
  }
  testing::TestDevice device(base / "data");
  device.now->store(1'714'555'800'000);
  std::map<std::string, int> acked;
  std::map<std::string, int> attempted;
  int failures = 0;
  std::string error;
  for (int k = 0; k < 5000 && failures < 5; ++k) {
    std::vector<OpIn> ops;
    for (int n = 0; n < 10; ++n) {
      const std::string key = "r" + std::to_string(n % 4);
      ops.push_back(OpIn{key, "v", 10 * k + n});
      attempted[key] = 10 * k + n;
    }
    device.now->fetch_add(1);
    auto written = write_ops(device.context(root), kDataset, ops);
    if (!written) {
      ++failures;
      error = written.error().message;
      if (error != "No space left on device (os error 28)" &&
          error != "failed to write whole buffer") {
        return "unexpected error: " + error;
      }
      continue;
    }
    failures = 0;
    for (const auto& op : ops) acked[op.r] = op.v.get<int>();
  }
  if (error.empty()) return "the file system never ran full";
  auto full = read_dataset(device.context(root), kDataset);
  if (!full) return "read on a full disk: " + full.error().message;
  if (auto broken = check_values(*full, acked, attempted); !broken.empty()) return broken;

  // Space comes back: the next write lands on a line of its own and everything is there.
  if (::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT, "size=4m") != 0) return "remount";
  std::vector<OpIn> last;
  for (const auto& [key, value] : acked) last.push_back(OpIn{key, "v", value + 1'000'000});
  auto written = write_ops(device.context(root), kDataset, last);
  if (!written) return "write after space came back: " + written.error().message;
  for (auto& [key, value] : acked) attempted[key] = value += 1'000'000;
  auto after = read_dataset(device.context(root), kDataset);
  if (!after) return "read after space came back: " + after.error().message;
  if (after->bad > 1) return std::to_string(after->bad) + " bad lines";
  return check_values(*after, acked, attempted);
}

TEST(SyncFullDisk, NothingAcknowledgedIsLostWhenTheRootRunsFull) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const fs::path base = kvl::testing::make_temp_dir("fulldisk");
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    const std::string broken = fill_the_disk(base);
    const bool skipped = broken == "skip";
    if (!broken.empty() && !skipped) (void)!write(report[1], broken.data(), broken.size());
    _exit(skipped ? kSkip : broken.empty() ? 0 : 1);
  }
  close(report[1]);
  std::string broken;
  char buffer[4096];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) broken.append(buffer, n);
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "no small file system can be mounted here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << broken;
}

}  // namespace
}  // namespace kvl::sync
