// Devices on the relay only, on the GitHub hub only, and on both: a device on both carries what
// the relay brought it of relay-only devices up to the hub, so hub-only devices get it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fakes/relay/fake_relay.h"
#include "ghsync/line_union.h"
#include "ghsync/mirror_round.h"
#include "github/github_env.h"
#include "relay/round.h"
#include "relay/session.h"
#include "store/test_data_dir.h"
#include "sync/sync_fixtures.h"
#include "tavro-sync/app.h"
#include "tavro-sync/hlc.h"
#include "tavro-sync/store.h"

namespace kvl {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDs = "apps/kvl/library";
constexpr const char* kDotted = "kvl.library";
constexpr const char* kHubDir = "sync";

// One program: a data folder and a sync root, on the relay, the hub or both.
struct Device {
  Device(const fs::path& base, const std::string& tag)
      : machine(base / (tag + "-data")), root(base / (tag + "-root")) {
    machine.host = tag;
    machine.now->store(1'714'608'000'000);
    auto opened = sync::open_device(machine.context(root));
    if (opened) id = *opened;
  }

  ::testing::AssertionResult write(const std::string& key) {
    std::vector<sync::OpIn> ops{sync::OpIn{key, std::string("name"), json(key)}};
    machine.now->fetch_add(1000);
    auto written = sync::write_ops(machine.context(root), kDs, std::move(ops));
    if (!written) return ::testing::AssertionFailure() << id << " write: " << written.error().message;
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult relay_round(const std::string& url) {
    auto session = relay::open_relay_session(machine.env, root.string(), kDs, url);
    if (!session) return ::testing::AssertionFailure() << id << " session: " << session.error().message;
    auto round = relay::relay_round_body(*session);
    if (!round) return ::testing::AssertionFailure() << id << " relay: " << round.error().message;
    return ::testing::AssertionSuccess();
  }
  ghsync::HubRoundInputs hub_inputs() const {
    ghsync::HubRoundInputs in;
    in.target = {"o", "r", "main", std::string(kHubDir) + "/" + kDs + "/log"};
    in.root = root;
    in.log_folder = root / kDs / "log";
    in.own_file = id + ".jsonl";
    in.state_path = ghsync::hub_state_path(machine.data, root, kDs, in.target);
    in.dotted_ds = kDotted;
    return in;
  }
  ::testing::AssertionResult hub_round(const ghsync::HubRoundInputs& in) {
    auto round = ghsync::github_sync_body(in);
    if (!round) return ::testing::AssertionFailure() << id << " hub: " << round.error().message;
    ups += round->up;
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult hub_round() { return hub_round(hub_inputs()); }
  // The round as the command runs it, with this device's clock.
  ::testing::AssertionResult hub_command() {
    auto round = ghsync::tavsync_gh(machine.env, root.string(), kDs, "o", "r", "main", kHubDir);
    if (!round) return ::testing::AssertionFailure() << id << " hub: " << round.error().message;
    ups += round->up;
    return ::testing::AssertionSuccess();
  }
  // The record keys this device reads.
  std::set<std::string> keys() {
    std::set<std::string> out;
    auto read = sync::read_dataset(machine.context(root), kDs);
    if (!read) return {"<read failed: " + read.error().message + ">"};
    const json records = json::parse(read->records);
    for (const auto& [key, fields] : records.items()) out.insert(key);
    return out;
  }
  // The device logs in this root's log folder.
  std::set<std::string> logs_here() const {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(root / kDs / "log", ec), end; !ec && it != end; it.increment(ec)) {
      if (sync::is_device_log_name(it->path().filename().string())) {
        out.insert(it->path().filename().string());
      }
    }
    return out;
  }

  // The text of this device's own log here.
  std::string own_log() const {
    std::ifstream in(root / kDs / "log" / (id + ".jsonl"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::TestDevice machine;
  fs::path root;
  std::string id;
  std::uint64_t ups = 0;  // uploads of its hub rounds
};

class HubBridge : public GitHubEnv {
 protected:
  void SetUp() override {
    GitHubEnv::SetUp();
    ASSERT_TRUE(relay.start());
  }

  // The stamps of the hub copy of `id`'s log, one per line that has one, repeats kept.
  std::vector<std::string> hub_stamps(const std::string& id) const {
    auto text = hub.file("o/r", "main", std::string(kHubDir) + "/" + kDs + "/log/" + id + ".jsonl");
    std::vector<std::string> out;
    if (!text) return out;
    for (const auto& record : sync::parse_log(*text).records) out.push_back(record.t);
    return out;
  }
  // Whether the relay ever carried a line stamped by `id`.
  bool relay_has_line_of(const std::string& id) const {
    for (const auto& [dev, line] : relay.lines(kDotted)) {
      if (line.find("/" + id + "\"") != std::string::npos) return true;
    }
    return false;
  }

  fakes::FakeRelay relay;
  fs::path base = testing::make_temp_dir("hub-bridge");
};

TEST_F(HubBridge, ADeviceOnBothCarriesRelayOnlyEditsToHubOnlyDevicesAndNotTheOtherWay) {
  Device r(base, "r"), m(base, "m"), h(base, "h");
  ASSERT_TRUE(r.write("from-r"));
  ASSERT_TRUE(r.relay_round(relay.url()));
  ASSERT_TRUE(h.write("from-h"));
  ASSERT_TRUE(h.hub_round());

  ASSERT_TRUE(m.relay_round(relay.url()));
  ASSERT_TRUE(m.hub_round());
  ASSERT_TRUE(h.hub_round());
  EXPECT_EQ(h.keys(), (std::set<std::string>{"from-h", "from-r"}));
  EXPECT_EQ(m.keys(), (std::set<std::string>{"from-h", "from-r"}));

  // A later edit and a second one of the same key go up too, each line once.
  ASSERT_TRUE(r.write("from-r2"));
  ASSERT_TRUE(r.write("from-r"));
  ASSERT_TRUE(r.relay_round(relay.url()));
  ASSERT_TRUE(m.relay_round(relay.url()));
  ASSERT_TRUE(m.hub_round());
  ASSERT_TRUE(m.hub_round());
  ASSERT_TRUE(h.hub_round());
  EXPECT_EQ(h.keys(), (std::set<std::string>{"from-h", "from-r", "from-r2"}));
  std::vector<std::string> stamps = hub_stamps(r.id);
  std::set<std::string> distinct(stamps.begin(), stamps.end());
  EXPECT_EQ(stamps.size(), distinct.size());
  EXPECT_EQ(stamps.size(), 3u);

  // The relay carries only the lines their owners pushed: the hub-only device stays off it.
  ASSERT_TRUE(r.relay_round(relay.url()));
  EXPECT_EQ(r.keys(), (std::set<std::string>{"from-r", "from-r2"}));
  EXPECT_FALSE(relay_has_line_of(h.id));
  // Every log in a root is its owner's: the bridge wrote none of the others'.
  EXPECT_EQ(m.logs_here(), std::set<std::string>{});
  EXPECT_EQ(h.logs_here(), std::set<std::string>{h.id + ".jsonl"});
  EXPECT_EQ(r.logs_here(), std::set<std::string>{r.id + ".jsonl"});
}

// The second bridge lists the hub before the first puts the copy up, so its own write meets
// GitHub's precondition: it reads the copy again and adds only what that lacks.
TEST_F(HubBridge, TwoBridgesOfOneRelayOnlyDeviceConvergeOnOneHubCopy) {
  Device r(base, "r"), m1(base, "m1"), m2(base, "m2"), h(base, "h");
  ASSERT_TRUE(r.write("a"));
  ASSERT_TRUE(r.write("b"));
  ASSERT_TRUE(r.relay_round(relay.url()));
  ASSERT_TRUE(m1.relay_round(relay.url()));
  ASSERT_TRUE(r.write("c"));
  ASSERT_TRUE(r.write("a"));
  ASSERT_TRUE(r.relay_round(relay.url()));
  ASSERT_TRUE(m2.relay_round(relay.url()));

  ghsync::HubRoundInputs second = m2.hub_inputs();
  bool first_ran = false;
  ::testing::AssertionResult first_round = ::testing::AssertionSuccess();
  second.now = [&] {
    if (!first_ran) {
      first_ran = true;
      first_round = m1.hub_round();
    }
    return std::chrono::steady_clock::now();
  };
  auto round = ghsync::github_sync_body(second);
  ASSERT_TRUE(round.ok()) << round.error().message;
  ASSERT_TRUE(first_ran);
  ASSERT_TRUE(first_round);
  EXPECT_GE(round->retry + round->up, 1u);
  ASSERT_TRUE(m1.hub_round());
  ASSERT_TRUE(m2.hub_round());

  // One copy, each of R's live lines once, whatever each bridge held.
  std::vector<std::string> stamps = hub_stamps(r.id);
  std::set<std::string> distinct(stamps.begin(), stamps.end());
  EXPECT_EQ(stamps.size(), distinct.size());
  std::set<std::string> relayed;
  for (const auto& [dev, line] : relay.lines(kDotted)) {
    if (dev == r.id) relayed.insert(sync::parse_log(line).records.at(0).t);
  }
  // The first "a" is beaten by the second one wherever both are seen; the rest is on the hub.
  for (const std::string& stamp : relayed) {
    if (std::find(stamps.begin(), stamps.end(), stamp) == stamps.end()) {
      EXPECT_EQ(stamp, *relayed.begin()) << "missing " << stamp;
    }
  }
  EXPECT_GE(stamps.size(), 3u);

  ASSERT_TRUE(h.hub_round());
  EXPECT_EQ(h.keys(), (std::set<std::string>{"a", "b", "c"}));
}

// The owner's hub copy holds lines of the owner's id that its log here lacks: a relay peer's line
// stamped as the owner that a bridge carried up, or the lines of the owner's log before its sync
// folder was wiped (data folder and id kept). The owner's uploads must not drop them, or the
// bridge carries them back after each one, for ever, and the owner never reads them.
struct OwnLinesCase {
  const char* name;
  bool forged;  // else the owner's root is wiped
};

class HubBridgeOwnLines : public HubBridge, public ::testing::WithParamInterface<OwnLinesCase> {};

TEST_P(HubBridgeOwnLines, TheOwnerKeepsThemAndTheBridgeFallsQuiet) {
  Device x(base, "x"), m(base, "m"), h(base, "h");
  auto rounds = [&] {
    return x.relay_round(relay.url()) && x.hub_command() && m.relay_round(relay.url()) &&
           m.hub_round() && h.hub_round();
  };
  ASSERT_TRUE(x.write("old"));
  ASSERT_TRUE(rounds());
  ASSERT_TRUE(rounds());
  std::string kept = "old";
  std::string kept_stamp = sync::parse_log(x.own_log()).records.at(0).t;
  if (GetParam().forged) {
    // Another relay peer pushes a line stamped as X, an hour above X's clock.
    kept_stamp = sync::format_stamp(sync::parse_stamp(kept_stamp)->ms + 3'600'000, 0, x.id);
    json line = {{"t", kept_stamp}, {"r", "forged"}, {"f", "name"}, {"v", "forged"}};
    relay.add_op(kDotted, "pzzzzzzzzzzz", line.dump());
    kept = "forged";
  } else {
    fs::remove_all(x.root);
  }
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_TRUE(x.write("k" + std::to_string(cycle)));
    ASSERT_TRUE(rounds()) << cycle;
  }
  // An edit of X's goes up; the bridge then has nothing to add.
  const std::uint64_t bridged = m.ups;
  ASSERT_TRUE(x.write("later"));
  ASSERT_TRUE(rounds());
  ASSERT_TRUE(rounds());
  EXPECT_EQ(m.ups, bridged);
  EXPECT_NE(x.own_log().find(kept_stamp), std::string::npos);
  EXPECT_TRUE(h.keys().contains(kept));
  EXPECT_EQ(x.keys(), h.keys());
  EXPECT_EQ(m.keys(), h.keys());
  // X's edits after it took the line are stamped above it, as after a read.
  bool after = false;
  for (const auto& record : sync::parse_log(x.own_log()).records) {
    if (after) {
      EXPECT_GT(record.t, kept_stamp) << record.r;
    }
    after = after || record.t == kept_stamp;
  }
}

// The owner's round may read its own log in the middle of an append: what it takes from its hub
// copy must not close the torn end as a line of its own, or the log keeps a bad line for good.
TEST_F(HubBridge, AnOwnLogReadMidAppendTakesNothingAndKeepsNoBadLine) {
  Device x(base, "x"), m(base, "m");
  ASSERT_TRUE(x.write("old"));
  ASSERT_TRUE(x.relay_round(relay.url()) && x.hub_command());
  // A relay peer's line stamped as X reaches X's hub copy through the bridge.
  const std::string first = sync::parse_log(x.own_log()).records.at(0).t;
  const std::string forged = sync::format_stamp(sync::parse_stamp(first)->ms + 3'600'000, 0, x.id);
  relay.add_op(kDotted, "pzzzzzzzzzzz",
               json({{"t", forged}, {"r", "forged"}, {"f", "name"}, {"v", "forged"}}).dump());
  ASSERT_TRUE(m.relay_round(relay.url()) && m.hub_round());
  ASSERT_NE(m.ups, 0u);
  // X's own log changed and its last line is half written when the round reads it.
  ASSERT_TRUE(x.write("new"));
  const fs::path log = x.root / kDs / "log" / (x.id + ".jsonl");
  const std::string whole =
      json({{"t", sync::format_stamp(sync::parse_stamp(first)->ms + 1, 5, x.id)}, {"r", "late"},
            {"f", "name"}, {"v", "late"}})
          .dump();
  const std::size_t half = whole.size() / 2;
  {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    out << whole.substr(0, half);
  }
  ASSERT_TRUE(x.hub_command());
  {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    out << whole.substr(half) << '\n';
  }
  EXPECT_EQ(sync::parse_log(x.own_log()).bad, 0u) << x.own_log();
  // The torn log went up as it was; the bridge carries the line again and X's next round takes
  // it from a whole log.
  ASSERT_TRUE(m.relay_round(relay.url()) && m.hub_round());
  ASSERT_TRUE(x.write("next"));
  ASSERT_TRUE(x.hub_command());
  EXPECT_NE(x.own_log().find(forged), std::string::npos);
  EXPECT_EQ(sync::parse_log(x.own_log()).bad, 0u) << x.own_log();
}

INSTANTIATE_TEST_SUITE_P(Cases, HubBridgeOwnLines,
                         ::testing::Values(OwnLinesCase{"ForgedStamp", true},
                                           OwnLinesCase{"WipedRoot", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvl
