// The store's multi-device simulator with every way logs travel mixed at random: a late,
// out-of-order folder copier, GitHub rounds meeting injected conflicts, relay rounds against a
// relay that is reset and pruned, and live-stream deliveries. Devices also compact and skew
// their clocks (the simulator's own script). After settling, every device must read the same
// records and no acknowledged line may be lost.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "fakes/relay/fake_relay.h"
#include "ghsync/mirror_round.h"
#include "github/github_env.h"
#include "relay/round.h"
#include "relay/session.h"
#include "relay/stream.h"
#include "support/sync_sim.h"

namespace kvl::sim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kDotted = "kvl.library";

class AllTransports final : public Transport {
 public:
  // Each run gets its own repository: logs left by another run's devices would carry their
  // stamps into this run's merge, which the reference records know nothing of.
  AllTransports(fakes::FakeGitHub& hub, std::string repo)
      : hub_(hub), repo_(std::move(repo)), copier_(folder_copier()) {
    hub_.add_repo("o/" + repo_, "{}");
    if (!relay_.start()) note("fake relay did not start");
  }

  std::string name() const override { return "folder, hub and relay"; }
  fs::path root_for(World& world, std::size_t index) override {
    return world.base() / "roots" / ("dev" + std::to_string(index));
  }

  void step(World& world) override {
    auto& random = world.random();
    Device& device = *world.devices()[random() % world.devices().size()];
    switch (random() % 10) {
      case 0:
      case 1:
        copier_->step(world);
        break;
      case 2:
        // A conflict waits for one of the next transfers, of this round or a later one.
        hub_.fail_request(1 + static_cast<int>(random() % 3), 409, R"({"message":"injected"})");
        [[fallthrough]];
      case 3:
        (void)hub_round(world, device, true);
        break;
      case 4:
        if (random() % 4 == 0) relay_.reset_epoch(kDotted);
        else if (relay_.last_seq(kDotted) > 1) relay_.prune(kDotted, 1 + static_cast<int64_t>(random() % static_cast<uint64_t>(relay_.last_seq(kDotted))));
        break;
      case 5:
      case 6:
        stream(device);
        break;
      default:
        (void)relay_round(device);
    }
  }

  void settle(World& world) override {
    copier_->settle(world);
    hub_.clear_faults();
    for (int pass = 0; pass < 4; ++pass) {
      for (auto& device : world.devices()) {
        (void)relay_round(*device);
        (void)hub_round(world, *device, false);
      }
    }
  }

  const std::string& repo() const { return repo_; }
  const std::string& error() const { return error_; }
  uint64_t streamed() const { return streamed_; }

 private:
  std::optional<relay::RelaySession> session(Device& device) {
    auto s = relay::open_relay_session(device.env, device.root.string(), "apps/kvl/library", relay_.url());
    if (!s) {
      note(device.name + " session: " + s.error().message);
      return std::nullopt;
    }
    return *s;
  }

  std::optional<relay::RelayRoundResult> relay_round(Device& device) {
    auto s = session(device);
    if (!s) return std::nullopt;
    auto result = relay::relay_round_body(*s);
    if (!result) note(device.name + " relay round: " + result.error().message);
    return result ? std::optional(*result) : std::nullopt;
  }

  // An injected conflict may fail a round; nothing else may.
  bool hub_round(World& world, Device& device, bool faults_allowed) {
    auto r = ghsync::tavsync_gh(device.env, device.root.string(), world.dataset(), "o", repo_, "main", "sim");
    if (!r && !(faults_allowed && r.error().message == "CONFLICT: injected")) {
      note(device.name + " hub round: " + command_error_text(r.error()));
    }
    return r.ok();
  }

  // The live stream held for a moment: what the relay holds after the device's cursor arrives.
  void stream(Device& device) {
    auto s = session(device);
    if (!s) return;
    std::atomic<uint64_t> generation{1};
    relay::StreamOptions options;
    options.generation = &generation;
    options.sleep = [](std::chrono::seconds) {};
    options.changed = [this](uint64_t appended) { streamed_ += appended; };
    std::thread task([&] { relay::relay_stream_task(*s, 1, options); });
    const int64_t target = relay_.last_seq(kDotted);
    for (auto until = std::chrono::steady_clock::now() + 100ms; std::chrono::steady_clock::now() < until;) {
      if (relay::load_relay_state(s->state_path).cursor >= target) break;
      std::this_thread::sleep_for(2ms);
    }
    generation = 2;
    relay_.close_streams();
    task.join();
  }

  void note(const std::string& text) {
    if (error_.empty()) error_ = text;
  }

  fakes::FakeGitHub& hub_;
  std::string repo_;
  fakes::FakeRelay relay_;
  std::unique_ptr<Transport> copier_;
  std::string error_;
  std::atomic<uint64_t> streamed_{0};
};

class AllTransportSimulator : public GitHubEnv {};

TEST_F(AllTransportSimulator, DevicesOnEveryTransportAtOnceConverge) {
  uint64_t streamed = 0;
  for (std::uint64_t seed : simulation_seeds({51, 52, 53})) {
    hub.clear_faults();
    AllTransports transport(hub, "r" + std::to_string(seed));
    World world(seed, transport, Options{.devices = 4, .steps = 200});
    EXPECT_EQ(world.run(), "") << "seed " << seed;
    EXPECT_EQ(transport.error(), "") << "seed " << seed;
    // The hub holds the logs of this run's devices only.
    std::set<std::string> ids;
    for (const auto& device : world.devices()) {
      if (device->id()) ids.insert(*device->id() + ".jsonl");
    }
    for (const auto& [path, text] : hub.files("o/" + transport.repo(), "main")) {
      const fs::path file(path);
      if (file.extension() != ".jsonl" || file.parent_path().filename() == "_history") continue;
      EXPECT_TRUE(ids.contains(file.filename().string())) << "seed " << seed << ": " << path;
    }
    streamed += transport.streamed();
  }
  // The stream did deliver lines, not only the rounds.
  EXPECT_GT(streamed, 0u);
}

}  // namespace
}  // namespace kvl::sim
