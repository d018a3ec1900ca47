#include <gtest/gtest.h>

#include <sstream>

#include "fakes/relay/fake_relay.h"
#include "relay/round.h"
#include "relay/session.h"
#include "support/sync_sim.h"
#include "tavro-sync/hlc.h"

namespace kvl::sim {
namespace {

namespace fs = std::filesystem;

// Devices with a root each, exchanging lines through the fake relay by rounds, optionally
// alongside the late, out-of-order folder copier. The relay's store is reset and pruned now
// and then, and devices lose their relay state (and so pull everything again).
class RelayTransport final : public Transport {
 public:
  explicit RelayTransport(bool with_copier) : copier_(with_copier ? folder_copier() : nullptr) {
    if (!relay_.start()) error_ = "fake relay did not start";
  }

  std::string name() const override { return copier_ ? "relay and folder copier" : "relay"; }
  fs::path root_for(World& world, std::size_t index) override {
    return world.base() / "roots" / ("dev" + std::to_string(index));
  }

  void step(World& world) override {
    auto& random = world.random();
    if (copier_ && random() % 2 == 0) copier_->step(world);
    const auto roll = random() % 100;
    if (roll < 2) {
      relay_.reset_epoch(kDotted);
    } else if (roll < 6) {
      prune(world);
    } else if (roll < 9) {
      // A fresh installation of the relay settings: everything is pulled again.
      Device& device = *world.devices()[random() % world.devices().size()];
      if (auto s = session(device)) fs::remove(s->state_path);
    }
    round(*world.devices()[random() % world.devices().size()]);
  }

  void settle(World& world) override {
    if (copier_) copier_->settle(world);
    // Everything pushed, then everything pulled; a further pass must find nothing to do.
    for (int pass = 0; pass < 4; ++pass) {
      for (auto& device : world.devices()) round(*device);
    }
    for (auto& device : world.devices()) {
      auto result = round(*device);
      if (result && (result->up != 0 || result->down != 0)) {
        note("a settled round still moved lines: up " + std::to_string(result->up) + ", down " +
             std::to_string(result->down));
      }
    }
  }

  std::optional<relay::RelayRoundResult> round(Device& device) {
    auto s = session(device);
    if (!s) return std::nullopt;
    auto result = relay::relay_round_body(*s);
    ++rounds_;
    if (!result) {
      note(device.name + " round: " + result.error().message);
      return std::nullopt;
    }
    if (result->gap) ++gaps_;
    return *result;
  }

  const std::string& error() const { return error_; }
  uint64_t rounds() const { return rounds_; }
  // A line of a device that is none of the world's, as if it had pushed it.
  void relay_line(const std::string& dev, const std::string& line) {
    relay_.add_op(kDotted, dev, line);
  }
  bool saw_gap() const { return gaps_ > 0; }

 private:
  static constexpr const char* kDotted = "kvl.library";

  std::optional<relay::RelaySession> session(Device& device) {
    auto s = relay::open_relay_session(device.env, device.root.string(), "apps/kvl/library",
                                       relay_.url());
    if (!s) {
      note(device.name + " session: " + s.error().message);
      return std::nullopt;
    }
    return *s;
  }

  // Without the copier a lagging device could never get pruned lines back, so only what
  // every device pulled is pruned there; with it, anything may go.
  void prune(World& world) {
    int64_t last = relay_.last_seq(kDotted);
    int64_t point = last;
    if (!copier_) {
      for (auto& device : world.devices()) {
        auto s = session(*device);
        if (!s) return;
        relay::RelayState state = relay::load_relay_state(s->state_path);
        if (state.epoch != relay_.epoch(kDotted)) return;
        point = std::min(point, state.cursor);
      }
    }
    if (point > 1) relay_.prune(kDotted, 1 + static_cast<int64_t>(world.random()() % static_cast<uint64_t>(point)));
  }

  void note(const std::string& text) {
    if (error_.empty()) error_ = text;
  }

  fakes::FakeRelay relay_;
  std::unique_ptr<Transport> copier_;
  std::string error_;
  uint64_t rounds_ = 0;
  uint64_t gaps_ = 0;
};

// Answers whether some round of some seed was told that ops were pruned.
bool run_seeds(bool with_copier, std::vector<std::uint64_t> fixed, Options options = {}) {
  bool gap = false;
  for (std::uint64_t seed : simulation_seeds(std::move(fixed))) {
    RelayTransport transport(with_copier);
    World world(seed, transport, options);
    const std::string broken = world.run();
    EXPECT_EQ(broken, "") << transport.name() << ", seed " << seed;
    EXPECT_EQ(transport.error(), "") << transport.name() << ", seed " << seed;
    EXPECT_GT(transport.rounds(), 0u);
    gap = gap || transport.saw_gap();
  }
  return gap;
}

TEST(RelaySimulator, DevicesExchangingThroughTheRelayAloneConverge) {
  EXPECT_TRUE(run_seeds(false, {31, 32, 33}));
}

TEST(RelaySimulator, DevicesOnTheRelayAndALateFolderCopierConverge) {
  EXPECT_TRUE(run_seeds(true, {41, 42, 43}));
}

// Two devices whose roots a cloud folder keeps in step (ten conflict copies per file) and that
// also share a relay; each writes and runs a relay round after every write, as the interface
// does. Every acknowledged record is on both devices at the end.
TEST(RelaySimulator, DevicesOnTheRelayAndAConflictCopyingFolderLoseNoAcknowledgedEdit) {
  fakes::FakeRelay relay;
  ASSERT_TRUE(relay.start());
  auto transport = conflict_copier(/*shuffled=*/true);
  World world(17, *transport, Options{.devices = 2, .steps = 0, .burst = false});
  auto round = [&](Device& device) {
    auto session = relay::open_relay_session(device.env, device.root.string(), "apps/kvl/library",
                                             relay.url());
    ASSERT_TRUE(session.ok()) << session.error().message;
    auto result = relay::relay_round_body(*session);
    ASSERT_TRUE(result.ok()) << result.error().message;
  };
  std::vector<std::string> written;
  for (int n = 0; n < 300; ++n) {
    Device& device = *world.devices()[world.random()() % 2];
    const std::string key = device.name + "-" + std::to_string(n);
    auto done = device.write({{key, "a", json(n)}});
    ASSERT_TRUE(done.ok()) << done.error().message;
    written.push_back(key);
    round(device);
    // The cloud folder sees both sides' writes at moments of its own.
    if (world.random()() % 3 == 0) transport->step(world);
  }
  transport->settle(world);
  for (auto& device : world.devices()) round(*device);
  for (auto& device : world.devices()) {
    auto read = device->read();
    ASSERT_TRUE(read.ok()) << read.error().message;
    json records = json::parse(read->records);
    std::size_t missing = 0;
    for (const auto& key : written) missing += records.contains(key) ? 0 : 1;
    EXPECT_EQ(missing, 0u) << device->name << " of " << written.size();
  }
}

// One device edits a few fields over and over; the other gets every edit through the relay and
// keeps it in its relayed log, which stays within the size the writer's own log reaches, and
// still reads the last value of every field.
TEST(RelaySimulator, ARelayedLogStaysWithinTheOwnLogsSize) {
  struct Row {
    int edits;
    int fields;
  };
  for (const Row row : {Row{1200, 1}, Row{1200, 30}}) {
    SCOPED_TRACE(std::to_string(row.edits) + " edits of " + std::to_string(row.fields));
    RelayTransport transport(false);
    World world(7, transport, Options{.devices = 2, .steps = 0, .burst = false});
    Device& writer = *world.devices()[0];
    Device& reader = *world.devices()[1];
    ASSERT_TRUE(reader.read().ok());
    const fs::path relayed =
        reader.dataset_folder() / "log" / (*reader.id() + ".relayed.jsonl");
    std::uintmax_t own_most = 0;
    std::uintmax_t relayed_most = 0;
    for (int n = 0; n < row.edits; ++n) {
      auto written = writer.write({{"song", "f" + std::to_string(n % row.fields),
                                    json("v" + std::to_string(n))}});
      ASSERT_TRUE(written.ok()) << written.error().message;
      transport.round(writer);
      own_most = std::max(own_most, fs::file_size(writer.own_log()));
      if (n % 7 == 0 || n + 1 == row.edits) {
        transport.round(reader);
        relayed_most = std::max(relayed_most, fs::exists(relayed) ? fs::file_size(relayed) : 0);
      }
    }
    EXPECT_EQ(transport.error(), "");
    EXPECT_LE(relayed_most, own_most);
    auto read = reader.read();
    ASSERT_TRUE(read.ok()) << read.error().message;
    json song = json::parse(read->records).value("song", json::object());
    for (int f = 0; f < row.fields; ++f) {
      const int last = row.edits - row.fields + f;
      EXPECT_EQ(song.value("f" + std::to_string(last % row.fields), json()),
                json("v" + std::to_string(last)));
    }
  }
}

// The planted lines of the store's simulator, reaching both devices through the relay alone.
TEST(RelaySimulator, NoRelayedLineStopsTheClocksFreezesAFieldOrHidesARecord) {
  const std::int64_t year = 365LL * 86'400'000;
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"9998-12-31T23:59:59.999Z/9999/peer-0001", 2},
      {"9998-13-01T00:00:00.000Z/0000/peer-0001", 2},
      {"2023-11-14T99:00:00.000Z/0000/peer-0001", 2},
      {"5000-99-99T00:00:00.000Z/0000/peer-0001", 2},
      {"5000-01-01T00:00:00.000Z/0000/peer-0001", 2},
      {sync::format_stamp(1'700'000'000'000 + 200 * year, 0, "peer-0001"), 2},
      {sync::format_stamp(1'700'000'000'000 + 5 * year, 9999, "peer-0001"), 0},
      {"2023-11-14T22:13:20.000Z/9999/peer-0001", 0}};
  for (const auto& [stamp, bad] : cases) {
    RelayTransport transport(false);
    auto plant = [&](World&, const std::string& lines) {
      std::istringstream in(lines);
      for (std::string line; std::getline(in, line);) transport.relay_line("peer-0001", line);
    };
    EXPECT_EQ(edits_after_a_planted_line(transport, stamp, plant, bad), "") << stamp;
    EXPECT_EQ(transport.error(), "") << stamp;
  }
}

// One device's clock off by each of these, then set right and the program restarted: each of
// its edits reaches the other device through the relay, and once the relay acknowledged a
// push the next round pushes nothing.
TEST(RelaySimulator, PushesSettleAndEditsArriveWhateverTheClockWasOff) {
  const std::int64_t hour = 3'600'000, day = 24 * hour, year = 365 * day;
  const std::vector<std::pair<std::string, std::int64_t>> offsets = {
      {"-57 years", -57 * year}, {"-400 days", -400 * day}, {"-2 days", -2 * day},
      {"-3 h", -3 * hour},       {"right", 0},              {"+3 h", 3 * hour},
      {"+23 h", 23 * hour},      {"+2 days", 2 * day},      {"+5 years", 5 * year}};
  for (const auto& [what, offset] : offsets) {
    for (bool read_first : {true, false}) {
      RelayTransport transport(false);
      auto rounds = [&](World&, Device& device) -> std::string {
        auto pushed = transport.round(device);
        if (!pushed || pushed->up != 1) {
          return "the round after a write pushed " +
                 (pushed ? std::to_string(pushed->up) : std::string("nothing")) + " lines, not 1";
        }
        for (int again = 0; again < 3; ++again) {
          auto next = transport.round(device);
          if (!next || next->up != 0) {
            return "a round after the acknowledgement pushed " +
                   (next ? std::to_string(next->up) : std::string("nothing")) + " lines";
          }
        }
        return {};
      };
      EXPECT_EQ(an_edit_after_the_clock_is_set_right_wins(transport, offset, read_first, rounds), "")
          << "clock " << what << (read_first ? ", read first" : "");
      EXPECT_EQ(transport.error(), "") << "clock " << what;
    }
  }
}

// The edits made after reading, and the chain of three clocks, through the relay alone.
TEST(RelaySimulator, AnEditMadeAfterReadingWinsThroughTheRelayWhateverTheClocks) {
  const std::int64_t hour = 3'600'000, day = 24 * hour, year = 365 * day;
  for (std::int64_t offset : {-57 * year, -400 * day, -2 * day, -3 * hour, std::int64_t{0},
                              3 * hour, 23 * hour, 2 * day, 5 * year}) {
    RelayTransport transport(false);
    EXPECT_EQ(an_edit_after_reading_wins(transport, offset), "") << offset;
    EXPECT_EQ(transport.error(), "") << offset;
  }
  RelayTransport transport(false);
  EXPECT_EQ(the_last_of_a_chain_of_three_clocks_wins(transport), "");
  EXPECT_EQ(transport.error(), "");
}

}  // namespace
}  // namespace kvl::sim
