// Two programs on one data folder would write as one device: the second is refused with a
// text that names the folder, while programs on separate folders run side by side.
#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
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

// A running harness: its pid and the first line it printed.
struct Started {
  pid_t pid = -1;
  std::string first_line;
  std::string stderr_text;
  int exit_code = -1;  // when it ended on its own
};

Started start_harness(const fs::path& data) {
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
  ::close(err[0]);
  return started;
}

void stop(Started& started) {
  if (started.pid <= 0) return;
  ::kill(started.pid, SIGTERM);
  int status = 0;
  ::waitpid(started.pid, &status, 0);
  started.pid = -1;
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

}  // namespace
