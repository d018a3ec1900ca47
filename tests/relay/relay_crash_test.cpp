// Relay rounds and live streams killed at random instants: while pages or events are appended
// and the state is saved. Every kill leaves a state that loads whole, logs whose lines are the relay's lines (or one
// torn tail), and the next complete round restores every line exactly once.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <atomic>
#include <set>
#include <thread>

#include "fakes/relay/fake_relay.h"
#include "relay/apply.h"
#include "relay/session.h"
#include "relay_support.h"
#include "tavro-sync/conflict_copies.h"
#include "tavro-sync/device_log.h"

extern char** environ;

namespace kvl::relay {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// `mode` is a number of rounds or "stream".
pid_t spawn_driver(const fs::path& data, const fs::path& root, const std::string& url,
                   const std::string& mode) {
  std::vector<std::string> args = {KVL_RELAY_DRIVER, data, root, url, mode};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Spawned, not forked: the test's threads (the fake relay's) are never copied.
  int spawned = posix_spawn(&pid, KVL_RELAY_DRIVER, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// The relay's lines by device.
std::map<std::string, std::set<std::string>> relay_lines(const fakes::FakeRelay& relay) {
  std::map<std::string, std::set<std::string>> out;
  for (const auto& [dev, line] : relay.lines("kvl.library")) out[dev].insert(line);
  return out;
}

// The one log that relayed lines go to, whatever id the driver's device took.
fs::path relayed_log(const fs::path& log_dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(log_dir, ec)) {
    if (sync::is_relayed_log_name(entry.path().filename().string())) return entry.path();
  }
  return log_dir / "none.relayed.jsonl";
}

// "" or what is wrong with the folder after a kill.
std::string check_after_kill(const fs::path& log_dir, const fs::path& state_path,
                             const std::map<std::string, std::set<std::string>>& lines) {
  if (fs::exists(state_path)) {
    std::string text = testing::read_file(state_path);
    if (relay_state_text(parse_relay_state(text)) != text) return "torn state: " + text;
  }
  const fs::path path = relayed_log(log_dir);
  if (!fs::exists(path)) return "";
  std::set<std::string> expected;
  for (const auto& [dev, dev_lines] : lines) expected.insert(dev_lines.begin(), dev_lines.end());
  std::string text = testing::read_file(path);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (line.empty() || is_header_line(line)) continue;
    if (expected.contains(line)) continue;
    bool prefix = false;
    for (const auto& whole : expected) prefix = prefix || whole.starts_with(line);
    // A torn tail of an append: the next append starts on a fresh line after it.
    if (!prefix) return "a line the relay never sent: " + line;
  }
  return "";
}

// The relayed log parses, holds each relay line once, and the cursor is the relay's last.
void expect_restored(const fakes::FakeRelay& relay, const fs::path& log_dir,
                     const fs::path& state_path, size_t kills) {
  sync::ParsedLog parsed = sync::parse_log(testing::read_file(relayed_log(log_dir)));
  std::set<std::string> stamps;
  for (const auto& record : parsed.records) {
    EXPECT_TRUE(stamps.insert(record.t).second) << "holds " << record.t << " twice";
  }
  size_t expected = 0;
  for (const auto& [dev, lines] : relay_lines(relay)) expected += lines.size();
  EXPECT_EQ(stamps.size(), expected);
  EXPECT_LE(parsed.bad, kills);
  EXPECT_EQ(load_relay_state(state_path).cursor, relay.last_seq("kvl.library"));
}

// A fake relay and one device's data folder and sync root.
class RelayCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relay.start());
    fs::create_directories(data);
    state_path = data / relay_state_file_name(relay.url(), "apps/kvl/library", root);
  }

  fakes::FakeRelay relay;
  testing::TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path root = dir.path() / "root";
  const fs::path log_dir = root / "apps" / "kvl" / "library" / "log";
  fs::path state_path;
  const char* devices[3] = {"dev-b", "dev-c", "dev-d"};
};

TEST_F(RelayCrash, KilledRoundsLeaveWholeStatesAndLinesAndTheNextRoundRestoresAll) {
  std::mt19937 random(20261216);
  int next = 0;
  auto add_ops = [&](int count) {
    for (int i = 0; i < count; ++i, ++next) {
      const char* dev = devices[next % 3];
      std::string padding(static_cast<size_t>(random() % 200), 'x');
      relay.add_op("kvl.library", dev,
                   testing::record("r" + std::to_string(next), "\"" + padding + "\"",
                                   testing::stamp(next, dev)));
    }
  };
  add_ops(20000);
  for (int kill_round = 0; kill_round < 12; ++kill_round) {
    pid_t pid = spawn_driver(data, root, relay.url(), "1000");
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 600));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "driver failed";
    ASSERT_EQ(check_after_kill(log_dir, state_path, relay_lines(relay)), "") << "kill " << kill_round;
    // Fresh lines keep the next run appending; now and then it starts over from the start.
    add_ops(3000);
    if (kill_round % 4 == 3) fs::remove(state_path);
  }

  pid_t pid = spawn_driver(data, root, relay.url(), "2");
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  expect_restored(relay, log_dir, state_path, 12);
}

TEST_F(RelayCrash, KilledStreamsLeaveWholeStatesAndLinesAndTheNextRoundRestoresAll) {
  std::mt19937 random(20261217);
  std::mutex random_mutex;
  auto draw = [&](uint32_t bound) {
    std::lock_guard lock(random_mutex);
    return static_cast<uint32_t>(random() % bound);
  };
  std::atomic<int> next{0};
  auto add_ops = [&](int count) {
    for (int i = 0; i < count; ++i) {
      int n = next++;
      const char* dev = devices[n % 3];
      std::string padding(draw(200), 'x');
      relay.add_op("kvl.library", dev,
                   testing::record("r" + std::to_string(n), "\"" + padding + "\"",
                                   testing::stamp(n, dev)));
    }
  };
  // A backlog the first events of every stream carry, then ops arriving while it runs.
  add_ops(4000);
  const int kills = 10;
  for (int kill_round = 0; kill_round < kills; ++kill_round) {
    pid_t pid = spawn_driver(data, root, relay.url(), "stream");
    ASSERT_GT(pid, 0);
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
      while (feeding) {
        add_ops(1 + static_cast<int>(draw(40)));
        std::this_thread::sleep_for(std::chrono::milliseconds(draw(8)));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + draw(700)));
    // The last stream is killed only once it has applied lines, however slow the machine is.
    if (kill_round == kills - 1) {
      auto give_up = std::chrono::steady_clock::now() + 60s;
      auto applied = [&] {
        std::error_code ec;
        auto size = fs::file_size(relayed_log(log_dir), ec);
        return !ec && size > 10'000u;
      };
      while (!applied() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(20ms);
    }
    int killed = kill(pid, SIGKILL);
    feeding = false;
    feeder.join();
    ASSERT_EQ(killed, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "driver ended before the kill";
    ASSERT_EQ(check_after_kill(log_dir, state_path, relay_lines(relay)), "") << "kill " << kill_round;
    if (kill_round % 4 == 3) fs::remove(state_path);
  }
  // The streams themselves applied lines before the round below.
  ASSERT_TRUE(fs::exists(relayed_log(log_dir)));
  EXPECT_GT(fs::file_size(relayed_log(log_dir)), 10'000u);

  pid_t pid = spawn_driver(data, root, relay.url(), "2");
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  expect_restored(relay, log_dir, state_path, kills);
}

}  // namespace
}  // namespace kvl::relay
