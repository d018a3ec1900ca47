// The store's multi-device simulator with the fake GitHub as the only way logs travel: rounds
// of random devices, some at the same time, some meeting injected conflicts. After settling,
// the simulator checks that every device reads the same records and no line was lost.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "ghsync/mirror_round.h"
#include "github/github_env.h"
#include "support/sync_sim.h"
#include "tavro-sync/store.h"

namespace kvl::sim {
namespace {

namespace fs = std::filesystem;

class HubTransport final : public Transport {
 public:
  // Each seed mirrors into a repository of its own: logs left on the hub by an earlier seed
  // would otherwise join this seed's devices.
  HubTransport(fakes::FakeGitHub& hub, std::string repo) : hub_(hub), repo_(std::move(repo)) {
    hub_.add_repo("o/" + repo_, "{}");
  }
  std::string name() const override { return "GitHub hub"; }
  fs::path root_for(World& world, std::size_t index) override {
    return world.base() / "roots" / ("dev" + std::to_string(index));
  }

  void step(World& world) override {
    auto& devices = world.devices();
    auto& random = world.random();
    switch (random() % 4) {
      case 0:
        // A conflict waits for one of the next transfers.
        hub_.fail_request(2 + static_cast<int>(random() % 3), random() % 2 ? 409 : 422,
                          R"({"message":"injected"})");
        break;
      case 1: {
        // Two devices at once: one commit can move the branch under the other.
        hub_.set_commit_delay_ms(3);
        std::size_t a = random() % devices.size();
        std::size_t b = (a + 1) % devices.size();
        std::thread other([&] { (void)round(world, b, true); });
        (void)round(world, a, true);
        other.join();
        hub_.set_commit_delay_ms(0);
        break;
      }
      default:
        (void)round(world, random() % devices.size(), true);
    }
  }

  void settle(World& world) override {
    hub_.clear_faults();
    for (int pass = 0; pass < 6; ++pass) {
      bool moved = false;
      for (std::size_t i = 0; i < world.devices().size(); ++i) {
        auto r = round(world, i, false);
        moved = moved || !r || r->up != 0 || r->down != 0 || r->retry != 0;
      }
      if (!moved) return;
    }
    ADD_FAILURE() << "the hub did not settle in six passes";
  }

 private:
  Result<ghsync::HubSyncResult> round(World& world, std::size_t index, bool faults_allowed) {
    Device& d = *world.devices()[index];
    auto r = ghsync::tavsync_gh(d.env, d.root.string(), world.dataset(), "o", repo_, "main", "sim");
    // An injected conflict that lands on the listing fails the round; nothing else may.
    if (!r && !(faults_allowed && r.error().message == "CONFLICT: injected")) {
      ADD_FAILURE() << d.name << ": " << command_error_text(r.error());
    }
    return r;
  }

  fakes::FakeGitHub& hub_;
  std::string repo_;
};

class HubSimulator : public GitHubEnv {};

TEST_F(HubSimulator, DevicesThatShareOnlyTheHubConverge) {
  for (std::uint64_t seed : simulation_seeds({31, 32, 33})) {
    HubTransport transport(hub, "r" + std::to_string(seed));
    World world(seed, transport, Options{.devices = 3, .steps = 150});
    EXPECT_EQ(world.run(), "") << "seed " << seed;
  }
}

// Two devices whose roots a cloud folder keeps in step (conflict copies, ten per log) and that
// both mirror to the hub, each running a round after its writes as the interface does. No copy
// is made or reaches the hub, history stays bounded, and every edit is on both devices.
TEST_F(HubSimulator, TwoMirroringDevicesOnAConflictCopyingFolder) {
  hub.add_repo("o/both", "{}");
  auto transport = conflict_copier(/*shuffled=*/true);
  World world(23, *transport, Options{.devices = 2, .steps = 0, .burst = false});
  auto round = [&](Device& device) {
    auto r = ghsync::tavsync_gh(device.env, device.root.string(), world.dataset(), "o", "both",
                                "main", "sim");
    EXPECT_TRUE(r.ok()) << device.name << ": " << (r ? "" : command_error_text(r.error()));
  };
  constexpr int kWrites = 400;
  std::vector<std::string> keys;
  std::map<std::string, std::uint64_t> written_by;
  for (int n = 0; n < kWrites; ++n) {
    Device& device = *world.devices()[world.random()() % 2];
    // Mostly edits of a few fields, so each own log compacts and fills its history.
    std::vector<sync::OpIn> ops = {{"song", "name", json("v" + std::to_string(n))},
                                   {"song", "rate", json(n)}};
    if (n % 10 == 0) {
      keys.push_back(device.name + "-" + std::to_string(n));
      ops.push_back({keys.back(), "a", json(n)});
    }
    auto done = device.write(ops);
    ASSERT_TRUE(done.ok()) << done.error().message;
    written_by[device.name] += ops.size();
    round(device);
    if (world.random()() % 2 == 0) transport->step(world);
  }
  for (int pass = 0; pass < 3; ++pass) {
    transport->settle(world);
    for (auto& device : world.devices()) round(*device);
  }

  for (const auto& [path, text] : hub.files("o/both", "main")) {
    EXPECT_TRUE(sync::is_device_log_name(fs::path(path).filename().string())) << path;
  }
  std::string first_records;
  for (auto& device : world.devices()) {
    auto read = device->read();
    ASSERT_TRUE(read.ok()) << read.error().message;
    json records = json::parse(read->records);
    std::size_t missing = 0;
    for (const auto& key : keys) missing += records.contains(key) ? 0 : 1;
    EXPECT_EQ(missing, 0u) << device->name << " of " << keys.size();
    if (first_records.empty()) {
      first_records = read->records;
    } else {
      EXPECT_EQ(read->records, first_records) << device->name;
    }
    std::uint64_t history_lines = 0;
    std::uint64_t copies = 0;
    const fs::path log_folder = device->dataset_folder() / "log";
    for (const auto& entry : fs::directory_iterator(log_folder)) {
      const std::string name = entry.path().filename().string();
      if (name.find("sync-conflict") != std::string::npos) ++copies;
    }
    if (fs::exists(log_folder / "_history")) {
      for (const auto& entry : fs::directory_iterator(log_folder / "_history")) {
        std::ifstream in(entry.path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) ++history_lines;
      }
    }
    // Every file has one writer, so the synchroniser keeps no copy aside, and history holds
    // each superseded line of this device once (a copy folded back after compaction would
    // add them again).
    EXPECT_EQ(copies, 0u) << device->name;
    EXPECT_LE(history_lines, written_by[device->name]) << device->name;
  }
}

}  // namespace
}  // namespace kvl::sim
