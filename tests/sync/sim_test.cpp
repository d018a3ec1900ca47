#include <gtest/gtest.h>

#include "support/sync_sim.h"

namespace kvl::sim {
namespace {

// A failing seed is printed; SYNC_SIM_RUNS=N adds N random seeds for a long search.
void run_seeds(const std::function<std::unique_ptr<Transport>()>& make_transport,
               std::vector<std::uint64_t> fixed, Options options = {}) {
  for (std::uint64_t seed : simulation_seeds(std::move(fixed))) {
    auto transport = make_transport();
    World world(seed, *transport, options);
    const std::string broken = world.run();
    ASSERT_EQ(broken, "") << transport->name() << ", seed " << seed;
  }
}

TEST(SyncSimulator, DevicesOnOneSharedRootConverge) {
  run_seeds(shared_root, {1, 2, 3});
}

TEST(SyncSimulator, DevicesJoinedByALateOutOfOrderCopierConverge) {
  run_seeds(folder_copier, {11, 12, 13});
}

TEST(SyncSimulator, TwoDevicesWithoutBurstsConverge) {
  run_seeds(folder_copier, {21, 22}, Options{.devices = 2, .steps = 400, .burst = false});
}

}  // namespace
}  // namespace kvl::sim
