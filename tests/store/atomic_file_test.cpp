#include "lib/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "store/test_data_dir.h"

namespace kvl {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AtomicWrite, TemporaryNameReplacesTheExtension) {
  struct Case {
    std::string target;
    std::string temp;
  };
  const std::vector<Case> cases = {
      {"/d/settings.json", "/d/settings.json.tmp"},
      {"/d/library.base.jsonl", "/d/library.base.jsonl.tmp"},
      {"/d/notes", "/d/notes.x.tmp"},
      {"/d/.env", "/d/.env.x.tmp"},
      {"/d/.env.local", "/d/.env.local.tmp"},
      {"/d/trailing.", "/d/trailing..tmp"},
      {"/d/odd.\xff", "/d/odd.x.tmp"},
      {"relative", "relative.x.tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(atomic_temp_path(c.target).native(), c.temp) << c.target;
}

TEST(AtomicWrite, CreatesParentsReplacesWholeAndLeavesNoTemporary) {
  auto dir = testing::make_temp_dir("atomic");
  auto target = dir / "a" / "b" / "notes";
  ASSERT_TRUE(write_text_atomic(target, "first, longer text").ok());
  ASSERT_TRUE(write_text_atomic(target, "second").ok());
  EXPECT_EQ(slurp(target), "second");
  EXPECT_FALSE(fs::exists(dir / "a" / "b" / "notes.x.tmp"));
  ASSERT_TRUE(write_text_atomic(target, "").ok());
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST(AtomicWrite, KeepsThePermissionsOfTheFileItReplaces) {
  auto target = testing::make_temp_dir("atomic") / "private.jsonl";
  ASSERT_TRUE(write_text_atomic(target, "one").ok());
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_text_atomic(target, "two").ok());
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AtomicWrite, FailuresCarryTheSystemText) {
  auto dir = testing::make_temp_dir("atomic");
  std::ofstream(dir / "plain") << "x";
  fs::create_directory(dir / "folder");
  struct Case {
    fs::path target;
    std::string error;
  };
  const std::vector<Case> cases = {
      {dir / "plain" / "inside.json", "Not a directory (os error 20)"},
      {dir / "folder", "Is a directory (os error 21)"},
      {dir / "folder" / "", "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto written = write_text_atomic(c.target, "x");
    ASSERT_FALSE(written.ok()) << c.target;
    EXPECT_EQ(written.error().message, c.error) << c.target;
  }
  EXPECT_EQ(slurp(dir / "plain"), "x");
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

// A writer killed at any moment leaves the old or the new file, never a torn or empty one.
TEST(AtomicWrite, SurvivesAWriterKilledAtRandomMoments) {
  auto target = testing::make_temp_dir("atomic") / "library.jsonl";
  // Big enough that a plain truncate-and-write would be seen half done.
  const std::string versions[2] = {std::string(512 * 1024, 'a') + "\nend a\n",
                                   std::string(300 * 1024, 'b') + "\nend b\n"};
  ASSERT_TRUE(write_text_atomic(target, versions[0]).ok());

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> whole_writes(0, 3);
  std::uniform_int_distribution<int> delay_us(0, 5'000);
  int completed_writes = 0;
  for (int round = 0; round < 16; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe_fds[0]);
      for (unsigned i = 0;; ++i) {
        if (!write_text_atomic(target, versions[i % 2]).ok()) _exit(3);
        if (write(pipe_fds[1], "w", 1) != 1) _exit(4);
      }
    }
    close(pipe_fds[1]);
    // Let a few whole writes finish so the kill lands while the writer is busy, then kill it
    // somewhere inside a later one.
    for (int n = whole_writes(random); n > 0; --n) {
      char done;
      if (read(pipe_fds[0], &done, 1) != 1) break;
      ++completed_writes;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(pipe_fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with status " << status;

    std::string after = slurp(target);
    EXPECT_TRUE(after == versions[0] || after == versions[1])
        << "round " << round << ": " << after.size() << " bytes";
  }
  EXPECT_GT(completed_writes, 0);
}

TEST(TextRead, ErrorsNameTheSystemTextOrTheBadEncoding) {
  auto dir = testing::make_temp_dir("read");
  std::ofstream(dir / "latin1.txt", std::ios::binary) << "caf\xe9";
  std::ofstream(dir / "ok.txt", std::ios::binary) << "카페";
  struct Case {
    fs::path path;
    std::string error;
    int os_error;
  };
  const std::vector<Case> cases = {
      {dir / "missing.txt", "No such file or directory (os error 2)", ENOENT},
      {dir, "Is a directory (os error 21)", EISDIR},
      {dir / "latin1.txt", "stream did not contain valid UTF-8", 0},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    auto text = read_text_file(c.path, &ec);
    ASSERT_FALSE(text.ok()) << c.path;
    EXPECT_EQ(text.error().message, c.error);
    EXPECT_EQ(ec.value(), c.os_error);
  }
  EXPECT_EQ(read_text_file(dir / "ok.txt").value(), "카페");
}

}  // namespace
}  // namespace kvl
