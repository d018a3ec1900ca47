#include <gtest/gtest.h>

#include <fstream>

#include "support/sync_sim.h"
#include "tavro-sync/hlc.h"

namespace kvl::sim {
namespace {

namespace fs = std::filesystem;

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

sync::OpIn set(std::string r, std::string f, json v) {
  return {std::move(r), std::move(f), std::move(v)};
}

// The records of a read, or a failure that names the device.
json records_of(Device& device) {
  auto read = device.read();
  EXPECT_TRUE(read.ok()) << device.name << ": " << read.error().message;
  return read.ok() ? json::parse(read->records) : json();
}

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kYear = 365 * kDay;

// One device's wall clock off by these, the other right: a firmware clock reset to 1970, a
// year off, a day's time zone and more, years ahead.
const std::vector<std::pair<std::string, std::int64_t>> kClockOffsets = {
    {"-57 years", -57 * kYear}, {"-400 days", -400 * kDay}, {"-2 days", -2 * kDay},
    {"-3 h", -3 * kHour},       {"right", 0},               {"+3 h", 3 * kHour},
    {"+23 h", 23 * kHour},      {"+2 days", 2 * kDay},      {"+5 years", 5 * kYear}};

// Whatever the clocks say, a rename made after reading the name holds it on every device.
TEST(SyncSimulator, AnEditMadeAfterReadingWinsOnEveryDeviceWhateverTheClockOffset) {
  for (const auto& [what, offset] : kClockOffsets) {
    for (const auto& make_transport : {shared_root, folder_copier}) {
      auto transport = make_transport();
      EXPECT_EQ(an_edit_after_reading_wins(*transport, offset), "")
          << transport->name() << ", clock " << what;
    }
  }
}

// A device whose clock was off, set right and restarted, still changes what it edited
// meanwhile: with a read first, and with a write as the first thing the program does.
TEST(SyncSimulator, AnEditAfterTheClockIsSetRightWinsWhateverTheClockWasOff) {
  for (const auto& [what, offset] : kClockOffsets) {
    for (bool read_first : {true, false}) {
      for (const auto& make_transport : {shared_root, folder_copier}) {
        auto transport = make_transport();
        EXPECT_EQ(an_edit_after_the_clock_is_set_right_wins(*transport, offset, read_first), "")
            << transport->name() << ", clock " << what << (read_first ? ", read first" : "");
      }
    }
  }
}

// Each clock within a day of the right time, but the chain of reads carries one device past a
// day ahead of another: the last edit still wins.
TEST(SyncSimulator, TheLastEditOfAChainOfThreeClocksWins) {
  for (const auto& make_transport : {shared_root, folder_copier}) {
    auto transport = make_transport();
    EXPECT_EQ(the_last_of_a_chain_of_three_clocks_wins(*transport), "") << transport->name();
  }
}

// Peer lines that could pin a clock, freeze a field or hide a record: the last stamp there is,
// fields out of range, stamps more than a century ahead (bad lines, counted), and stamps a real
// clock that errs could write (merged and followed). They reach both devices through the
// shared folder; the edits made after them, on either device and after a restart, still win,
// the record they remove comes back, and every device decides alike.
TEST(SyncSimulator, NoPlantedLineStopsTheClocksFreezesAFieldOrHidesARecord) {
  const std::int64_t t = 1'700'000'000'000;
  const std::string now_ish = sync::format_stamp(t, 9999, "peer-0001");
  const std::string five_years = sync::format_stamp(t + 5 * kYear, 9999, "peer-0001");
  const std::string two_centuries = sync::format_stamp(t + 200 * kYear, 0, "peer-0001");
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"9998-12-31T23:59:59.999Z/9999/peer-0001", 2}, {"9998-13-01T00:00:00.000Z/0000/peer-0001", 2},
      {"2023-11-14T99:00:00.000Z/0000/peer-0001", 2}, {"2027-99-01T00:00:00.000Z/0000/peer-0001", 2},
      {"5000-99-99T00:00:00.000Z/0000/peer-0001", 2}, {"5000-01-01T00:00:00.000Z/0000/peer-0001", 2},
      {two_centuries, 2},
      {five_years, 0},
      {now_ish, 0}};
  for (const auto& [stamp, bad] : cases) {
    for (const auto& make_transport : {shared_root, folder_copier}) {
      auto transport = make_transport();
      EXPECT_EQ(edits_after_a_planted_line(*transport, stamp, plant_in_every_root, bad), "")
          << transport->name() << ", " << stamp;
    }
  }
}

// A wall clock reset to an epoch (1970, or an earlier one read as 0) judges lines as a right
// clock does: a line that clocks erring by decades could lead to is merged and followed on both
// devices, one past a century of any clock that can run this program is bad on both.
TEST(SyncSimulator, AClockResetToAnEpochJudgesEveryLineAsARightClockDoes) {
  const std::int64_t t = 1'700'000'000'000;
  const std::vector<std::pair<std::string, std::int64_t>> resets = {
      {"1970", -t}, {"1601", -t - 369 * kYear}};
  const std::vector<std::pair<std::int64_t, std::uint64_t>> leads = {
      {50 * kYear, 0}, {80 * kYear, 0}, {99 * kYear, 0}, {101 * kYear, 2}};
  for (const auto& [reset, skew] : resets) {
    for (const auto& [lead, bad] : leads) {
      const std::string stamp = sync::format_stamp(t + lead, 0, "peer-0001");
      auto transport = shared_root();
      EXPECT_EQ(edits_after_a_planted_line(*transport, stamp, plant_in_every_root, bad, skew), "")
          << "reset to " << reset << ", " << stamp;
    }
  }
}

// A data folder copied to a second machine, both machines then editing offline and meeting
// again through a cloud folder that keeps at most ten conflict copies of a log. Every record,
// each written once, is on both machines at the end.
TEST(SyncSimulator, ADataFolderCopiedToAnotherMachineLosesNoEdit) {
  auto transport = conflict_copier();
  World world(9, *transport, Options{.devices = 2, .steps = 0, .burst = false});
  Device& first = *world.devices()[0];
  Device& second = *world.devices()[1];
  ASSERT_TRUE(first.write({set("before-copy", "a", 1)}).ok());
  transport->settle(world);
  fs::copy(first.data, second.data, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  second.skew_ms = first.skew_ms;  // the same clock too: nothing but the machine differs

  std::vector<std::string> written = {"before-copy"};
  for (int cycle = 0; cycle < 15; ++cycle) {
    for (Device* device : {&first, &second}) {
      for (int n = 0; n < 3; ++n) {
        const std::string key = device->name + "-" + std::to_string(cycle) + "-" + std::to_string(n);
        auto done = device->write({set(key, "a", cycle)});
        ASSERT_TRUE(done.ok()) << done.error().message;
        written.push_back(key);
      }
    }
    transport->step(world);  // back online
  }
  transport->settle(world);
  EXPECT_NE(first.id(), second.id());
  for (Device* device : {&first, &second}) {
    json records = records_of(*device);
    std::size_t missing = 0;
    for (const auto& key : written) missing += records.contains(key) ? 0 : 1;
    EXPECT_EQ(missing, 0u) << device->name << " of " << written.size();
  }
  // The first machine kept its id.
  auto first_log = first.dataset_folder() / "log" / (*first.id() + ".jsonl");
  EXPECT_TRUE(fs::exists(first_log));
}


// The owner writes offline while the other side appends to its copy of the owner's log (a
// second writer); both meet again through a cloud folder that keeps ten conflict copies. After
// more cycles than copies are kept, every acknowledged line is still on both devices.
TEST(SyncSimulator, ASecondWriterOfALogCostsTheOwnerNoEditPastTheKeptConflictCopies) {
  auto transport = conflict_copier();
  World world(5, *transport, Options{.devices = 2, .steps = 0, .burst = false});
  // The other side uploads first, so the owner's version is the one kept aside.
  Device& other = *world.devices()[0];
  Device& owner = *world.devices()[1];
  ASSERT_TRUE(owner.write({set("start", "a", 0)}).ok());
  transport->settle(world);
  const fs::path owner_log_there = other.dataset_folder() / "log" / (*owner.id() + ".jsonl");
  ASSERT_TRUE(fs::exists(owner_log_there));

  std::vector<std::string> written = {"start"};
  for (int cycle = 0; cycle < 12; ++cycle) {
    const std::string key = "owner-" + std::to_string(cycle);
    ASSERT_TRUE(owner.write({set(key, "a", cycle)}).ok());
    written.push_back(key);
    const std::string outside = "outside-" + std::to_string(cycle);
    std::ofstream(owner_log_there, std::ios::app)
        << R"({"r":")" << outside << R"(","f":"a","v":1,"t":")"
        << sync::format_stamp(1'600'000'000'000 + cycle, 0, "outside-0001") << "\"}\n";
    written.push_back(outside);
    transport->step(world);  // back online
  }
  ASSERT_TRUE(owner.write({set("last", "a", 1)}).ok());
  written.push_back("last");
  transport->settle(world);
  for (Device* device : {&owner, &other}) {
    json records = records_of(*device);
    for (const auto& key : written) EXPECT_TRUE(records.contains(key)) << device->name << ": " << key;
  }
}

}  // namespace
}  // namespace kvl::sim
