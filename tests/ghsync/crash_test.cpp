// A device killed at random points of its rounds (a download's rename, a state save, an
// upload in flight): every log it holds still parses, no line is lost, and the next round
// completes and leaves both sides in step.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <random>
#include <set>
#include <thread>

#include "ghsync/round_env.h"
#include "github/github_env.h"
#include "tavro-sync/device_log.h"
#include "tavro-sync/hlc.h"

extern char** environ;

namespace kvl::ghsync {
namespace {

namespace fs = std::filesystem;
using testing::counts;

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> out;
  for (size_t start = 0; start < text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) out.insert(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

pid_t spawn_driver(const testing::HubDevice& d, const std::string& url) {
  std::vector<std::string> args = {KVL_GH_DRIVER, d.device.data.string(), d.root.string(), d.ds,
                                   url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The driver is the same computer as the device that made the identity: the same name.
  std::vector<std::string> env_texts = {"COMPUTERNAME=" + d.device.host};
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("COMPUTERNAME=")) env_texts.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

std::string record(const std::string& field, int n, const std::string& device) {
  return sync::record_line(
      {"p", field, json(n), sync::format_stamp(1'700'000'000'000 + n, 0, device)});
}

class KilledRounds : public GitHubEnv {};

TEST_F(KilledRounds, LogsParseAndNoLineIsLost) {
  hub.require_token("driver-token");
  ASSERT_TRUE(save_secret("github", "driver-token").ok());
  testing::HubDevice d("crash", "apps/kvl/library", "");
  const std::string peer = "peer-z.jsonl";
  const std::string peer_path = d.hub_folder() + "/" + peer;
  std::mt19937 rng(7);
  std::set<std::string> hub_lines, relay_lines, own_lines;
  hub.set_commit_delay_ms(2);
  for (int kill = 0; kill < 25; ++kill) {
    // Another device's log moves in the hub, and the relay appends to the local copy.
    std::string line = record("k", kill, "dev-z");
    hub_lines.insert(line);
    hub.put("o/r", "main", peer_path, hub.file("o/r", "main", peer_path).value_or("") + line + "\n");
    if (kill % 3 == 0) {
      std::string relayed = record("relay", kill, "dev-y");
      relay_lines.insert(relayed);
      d.append(peer, relayed + "\n");
    }
    fs::remove(d.device.data / "driver-started");
    pid_t pid = spawn_driver(d, hub.url());
    ASSERT_GT(pid, 0);
    // Starting a process can take longer than a round on a busy machine.
    for (int i = 0; i < 2000 && !fs::exists(d.device.data / "driver-started"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 60));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the driver stopped by itself: " << status;

    const std::string relayed = sync::relayed_log_name(d.own.substr(0, d.own.size() - 6));
    for (const auto& name : {d.own, peer, relayed}) {
      auto text = d.read(name);
      if (!text) continue;
      EXPECT_EQ(sync::parse_log(*text).bad, 0u) << name << " after kill " << kill;
    }
    auto own_now = lines_of(d.read(d.own).value_or(""));
    for (const auto& l : own_lines) EXPECT_TRUE(own_now.contains(l)) << "own line lost: " << l;
    own_lines = own_now;
    auto peer_now = lines_of(d.read(peer).value_or(""));
    for (const auto& l : relay_lines) EXPECT_TRUE(peer_now.contains(l)) << "relay line lost: " << l;
  }
  hub.set_commit_delay_ms(0);
  auto first = d.round();
  ASSERT_TRUE(first.ok()) << counts(first);
  auto settled = d.round();
  // The peer's log holds lines stamped by dev-z: the relayed log keeps them, and they go up to
  // dev-z's own hub copy as well.
  EXPECT_EQ(counts(settled), "up=0 down=0 files=3 retry=0");
  auto peer_now = lines_of(d.read(peer).value_or(""));
  // What the hub brought of the peer's log is kept in the relayed log, but for lines a later
  // hub line beats for their key: those change no read.
  auto kept = lines_of(d.kept());
  std::string hub_text;
  for (const auto& l : hub_lines) hub_text += l + "\n";
  const std::set<std::string> live = testing::live_stamps(hub_text);
  ASSERT_FALSE(live.empty());
  for (const auto& l : hub_lines) {
    if (!live.contains(testing::stamp_of(l))) continue;
    EXPECT_TRUE(peer_now.contains(l) || kept.contains(l)) << "hub line missing: " << l;
  }
  for (const auto& l : relay_lines) EXPECT_TRUE(peer_now.contains(l)) << "relay line lost: " << l;
  ASSERT_TRUE(d.read(d.own));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(d.log_folder())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  const std::string relayed = sync::relayed_log_name(d.own.substr(0, d.own.size() - 6));
  EXPECT_EQ(left, (std::vector<std::string>{d.own, relayed, peer})) << "temporary files stay behind";
  EXPECT_EQ(hub.file("o/r", "main", d.hub_folder() + "/" + d.own), d.read(d.own));
  auto hub_now = lines_of(hub.file("o/r", "main", peer_path).value_or(""));
  for (const auto& l : peer_now) EXPECT_TRUE(hub_now.contains(l)) << "not on the hub: " << l;
  for (const auto& l : hub_lines) EXPECT_TRUE(hub_now.contains(l)) << "gone from the hub: " << l;
}

}  // namespace
}  // namespace kvl::ghsync
