// The store's multi-device simulator with the fake GitHub as the only way logs travel: rounds
// of random devices, some at the same time, some meeting injected conflicts. After settling,
// the simulator checks that every device reads the same records and no line was lost.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ghsync/mirror_round.h"
#include "github/github_env.h"
#include "support/sync_sim.h"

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

}  // namespace
}  // namespace kvl::sim
