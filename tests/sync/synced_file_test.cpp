/*
 * Tests the atomic-file helpers. read_text_if_exists is checked on missing, empty, invalid and
 * failing paths, and write_file_synced on creating parent folders, replacing whole contents and
 * leaving no temporary file. A forked writer is killed with SIGKILL at seeded moments, and after
 * each kill the target must hold one complete version.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "lib/atomic_file.h"
#include "store/test_data_dir.h"
#include "sync/dataset_fixtures.h"

namespace kvl {
namespace {

namespace fs = std::filesystem;
using sync::testing::read_file;
using sync::testing::write_file;

TEST(ReadTextIfExists, MissingEmptyLossyAndMarked) {
  const fs::path dir = testing::make_temp_dir("read");
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Invalid or cut byte sequences are replaced rather than rejected, and a leading byte-order mark
  // is kept as data; in every case the read succeeds.
  const std::vector<Case> cases = {
      {"", ""},
      {"plain\r\n", "plain\r\n"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                      // cut in the middle of a character
      {"\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},          // the byte-order mark stays
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is no text
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path path = dir / ("f" + std::to_string(n++));
    write_file(path, c.bytes);
    auto read = read_text_if_exists(path);
    ASSERT_TRUE(read.ok()) << read.error().message;
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, c.text);
  }
  // A missing file, or a missing folder chain above it, is success with no value, not an error.
  for (const fs::path& missing : {dir / "none", dir / "no" / "such" / "file"}) {
    auto read = read_text_if_exists(missing);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_FALSE(read->has_value());
  }
}

TEST(ReadTextIfExists, OtherFailuresAreTheSystemText) {
  const fs::path dir = testing::make_temp_dir("read");
  auto folder = read_text_if_exists(dir);
  ASSERT_FALSE(folder.ok());
  // Other failures carry the system's error text followed by its errno number in parentheses.
  EXPECT_EQ(folder.error().message, "Is a directory (os error 21)");
  write_file(dir / "file", "x");
  auto below_file = read_text_if_exists(dir / "file" / "x");
  ASSERT_FALSE(below_file.ok());
  EXPECT_EQ(below_file.error().message, "Not a directory (os error 20)");
  // Root ignores mode bits, so the permission case runs only for other users.
  if (::geteuid() != 0) {
    ::chmod((dir / "file").c_str(), 0);
    auto denied = read_text_if_exists(dir / "file");
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error().message, "Permission denied (os error 13)");
  }
}

TEST(WriteFileSynced, CreatesTheChainReplacesWholeAndLeavesNoTemporary) {
  const fs::path dir = testing::make_temp_dir("synced");
  const fs::path target = dir / "a" / "b" / "log" / "x.jsonl";
  ASSERT_TRUE(write_file_synced(target, "a much longer first text\n").ok());
  EXPECT_EQ(read_file(target), "a much longer first text\n");
  // Embedded zero bytes are written exactly, and this shorter text replaces the longer one with no
  // leftover tail.
  ASSERT_TRUE(write_file_synced(target, std::string("b\0c", 3)).ok());
  EXPECT_EQ(read_file(target), std::string("b\0c", 3));
  ASSERT_TRUE(write_file_synced(target, "").ok());
  EXPECT_EQ(read_file(target), "");
  // Only the target remains in its folder, so no temporary file survives a successful write.
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(target.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "x.jsonl");
    ++entries;
  }
  EXPECT_EQ(entries, 1);

  // A plain file in the path blocks folder creation, and the system error is passed up.
  write_file(dir / "plain", "x");
  auto blocked = write_file_synced(dir / "plain" / "y.jsonl", "y");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message, "Not a directory (os error 20)");
}

// A writer killed at any instant leaves a whole old or new text, hundreds of times over.
TEST(WriteFileSynced, WriterKilledAtSeededInstantsNeverTearsTheTarget) {
  const fs::path target = testing::make_temp_dir("synced") / "log" / "dev-a.jsonl";
  const std::string versions[3] = {std::string(64 * 1024, 'a') + "\nend a\n",
                                   std::string(20 * 1024, 'b') + "\nend b\n",
                                   std::string(100 * 1024, 'c') + "\nend c\n"};
  ASSERT_TRUE(write_file_synced(target, versions[0]).ok());

  // A fixed seed gives the same kill delays on every run.
  std::mt19937 random(28'120);
  // Mostly early kills, and every tenth late enough for synced writes on a slow disk to end.
  std::uniform_int_distribution<int> early_us(0, 3'000);
  std::uniform_int_distribution<int> late_us(20'000, 60'000);
  int seen[3] = {0, 0, 0};
  for (int round = 0; round < 200; ++round) {
    // The pipe tells the parent that the child is running before the sleep starts, so delays count
    // from inside the writer loop.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      if (write(ready[1], "r", 1) != 1) _exit(4);
      // The child rewrites forever, cycling through versions 1, 2, 0 and so on. It exits with code
      // 3 only if a write fails, and the WIFSIGNALED check then reports that status.
      for (unsigned i = 1;; ++i) {
        if (!write_file_synced(target, versions[i % 3]).ok()) _exit(3);
      }
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    // Rounds 9, 19, 29 and so on sleep 20 to 60 ms so that some writes finish; the other rounds
    // sleep at most 3 ms.
    std::this_thread::sleep_for(
        std::chrono::microseconds(round % 10 == 9 ? late_us(random) : early_us(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with status " << status;

    // The target must equal one of the three versions byte for byte; any mix or truncation leaves
    // which at -1.
    const std::string after = read_file(target);
    int which = -1;
    for (int v = 0; v < 3; ++v) {
      if (after == versions[v]) which = v;
    }
    ASSERT_NE(which, -1) << "round " << round << ": " << after.size() << " bytes";
    ++seen[which];
  }
  // The kills landed at different moments of the loop.
  EXPECT_GT(seen[1] + seen[2], 0);
}

}  // namespace
}  // namespace kvl
