// Two programs on one data folder would write as one device: the second is refused with a
// text that names the folder, while programs on separate folders run side by side.
#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <variant>

namespace fs = std::filesystem;
using kvl::platform::InstanceLock;
using kvl::platform::lock_data_folder;

namespace {

fs::path temp_folder(const std::string& name) {
  std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

TEST(InstanceLock, ASecondLockOnOneFolderIsRefusedUntilTheFirstGoes) {
  const fs::path folder = temp_folder("instance");
  const fs::path other = temp_folder("instance-other");
  {
    auto first = lock_data_folder(folder / "data");
    ASSERT_TRUE(std::holds_alternative<InstanceLock>(first));
    auto second = lock_data_folder(folder / "data");
    ASSERT_TRUE(std::holds_alternative<std::string>(second));
    EXPECT_NE(std::get<std::string>(second).find((folder / "data").string()), std::string::npos)
        << std::get<std::string>(second);
    EXPECT_TRUE(std::holds_alternative<InstanceLock>(lock_data_folder(other)));
  }
  EXPECT_TRUE(std::holds_alternative<InstanceLock>(lock_data_folder(folder / "data")));
  fs::remove_all(folder);
  fs::remove_all(other);
}

// A lock file that cannot be opened (a link, a dangling link, a folder) is never followed or
// used; the program still starts, says why in its note, and the folder itself keeps a second
// one out.
TEST(InstanceLock, ALockFileThatCannotBeOpenedStillLetsOneProgramStart) {
  const fs::path base = temp_folder("instance-unusable");
  struct Case {
    std::string name;
    std::function<void(const fs::path& lock, const fs::path& target)> make;
  } cases[] = {
      {"link to a file",
       [](const fs::path& lock, const fs::path& target) {
         std::FILE* f = std::fopen(target.c_str(), "w");
         std::fputs("kept", f);
         std::fclose(f);
         fs::create_symlink(target, lock);
       }},
      {"dangling link", [](const fs::path& lock, const fs::path& target) {
         fs::create_symlink(target, lock);
       }},
      {"folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data = base / c.name;
    const fs::path target = base / (c.name + "-target");
    fs::create_directories(data);
    c.make(data / kvl::platform::kInstanceLockFileName, target);
    const bool target_existed = fs::exists(target);
    auto first = lock_data_folder(data, std::chrono::milliseconds(0));
    ASSERT_TRUE(std::holds_alternative<InstanceLock>(first)) << std::get<std::string>(first);
    EXPECT_NE(std::get<InstanceLock>(first).note().find("cannot use"), std::string::npos)
        << std::get<InstanceLock>(first).note();
    EXPECT_TRUE(std::holds_alternative<std::string>(
        lock_data_folder(data, std::chrono::milliseconds(0))));
    EXPECT_EQ(fs::exists(target), target_existed);  // nothing made or written through a link
    if (target_existed) {
      EXPECT_EQ(fs::file_size(target), 4u);
    }
  }
  fs::remove_all(base);
}

// A start while the holder closes waits for it; a running holder turns it away at once.
TEST(InstanceLock, AStartWaitsForAClosingHolderOnly) {
  const fs::path folder = temp_folder("instance-closing");
  auto first = lock_data_folder(folder);
  ASSERT_TRUE(std::holds_alternative<InstanceLock>(first));
  int waits = 0;
  auto refused = lock_data_folder(folder, std::chrono::hours(1), [&] { ++waits; });
  EXPECT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(waits, 0);

  std::get<InstanceLock>(first).mark_closing();
  std::atomic<bool> waiting{false};
  auto second = std::async(std::launch::async, [&] {
    return lock_data_folder(folder, std::chrono::hours(1), [&] { waiting = true; });
  });
  while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Released before the holder's object goes, as a process ends while a worker still hangs.
  std::get<InstanceLock>(first).release();
  auto taken = second.get();
  ASSERT_TRUE(std::holds_alternative<InstanceLock>(taken)) << std::get<std::string>(taken);
  // The new holder runs: the closing mark of the one before it is gone.
  EXPECT_TRUE(std::holds_alternative<std::string>(
      lock_data_folder(folder, std::chrono::hours(1))));
  fs::remove_all(folder);
}

// A running harness: its pid and the first line it printed.
struct Started {
  pid_t pid = -1;
  std::string first_line;
  std::string stderr_text;
  int exit_code = -1;  // when it ended on its own
  int err_fd = -1;     // stderr of a running one, read to its end by stop()
};

Started start_harness(const fs::path& data, bool keep_stderr = false) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(err[0]);
    ::execl(KVL_HARNESS_BINARY, KVL_HARNESS_BINARY, "--port", "0", "--data", data.c_str(),
            "--secrets", "memory", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Started started{pid, "", "", -1};
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') started.first_line += c;
  ::close(out[0]);
  if (started.first_line.empty()) {
    char buffer[512];
    ssize_t n;
    while ((n = ::read(err[0], buffer, sizeof buffer)) > 0) started.stderr_text.append(buffer, n);
    int status = 0;
    ::waitpid(pid, &status, 0);
    started.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    started.pid = -1;
  }
  if (keep_stderr && started.pid > 0) {
    started.err_fd = err[0];
  } else {
    ::close(err[0]);
  }
  return started;
}

void stop(Started& started) {
  if (started.pid <= 0) return;
  ::kill(started.pid, SIGTERM);
  int status = 0;
  ::waitpid(started.pid, &status, 0);
  started.pid = -1;
  if (started.err_fd >= 0) {
    char buffer[512];
    ssize_t n;
    while ((n = ::read(started.err_fd, buffer, sizeof buffer)) > 0) {
      started.stderr_text.append(buffer, n);
    }
    ::close(started.err_fd);
    started.err_fd = -1;
  }
}

TEST(InstanceLock, ASecondHarnessOnABusyDataFolderExitsAndOnesOnOtherFoldersRun) {
  const fs::path base = temp_folder("instance-harness");
  Started first = start_harness(base / "a");
  ASSERT_EQ(first.first_line.rfind("listening on ", 0), 0u) << first.stderr_text;
  Started beside = start_harness(base / "b");
  EXPECT_EQ(beside.first_line.rfind("listening on ", 0), 0u) << beside.stderr_text;
  Started second = start_harness(base / "a");
  EXPECT_EQ(second.first_line, "");
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.stderr_text.find("실행 중입니다"), std::string::npos) << second.stderr_text;
  stop(second);
  stop(beside);
  stop(first);
  // Once the first is gone the folder is free again.
  Started again = start_harness(base / "a");
  EXPECT_EQ(again.first_line.rfind("listening on ", 0), 0u) << again.stderr_text;
  stop(again);
  fs::remove_all(base);
}

TEST(InstanceLock, AHarnessWhoseLockFileIsADanglingLinkStartsAndSaysSo) {
  const fs::path base = temp_folder("instance-harness-link");
  fs::create_directories(base / "a");
  fs::create_symlink(base / "nowhere", base / "a" / kvl::platform::kInstanceLockFileName);
  Started first = start_harness(base / "a", /*keep_stderr=*/true);
  ASSERT_EQ(first.first_line.rfind("listening on ", 0), 0u) << first.stderr_text;
  Started second = start_harness(base / "a");
  EXPECT_EQ(second.exit_code, 1) << second.stderr_text;
  stop(second);
  stop(first);
  EXPECT_NE(first.stderr_text.find("cannot use"), std::string::npos) << first.stderr_text;
  EXPECT_FALSE(fs::exists(base / "nowhere"));
  fs::remove_all(base);
}

}  // namespace
