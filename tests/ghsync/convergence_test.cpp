// Devices on separate sync roots that share only the fake hub: seeded writes, compactions and
// rounds in random order, some at the same time, with conflicts injected. Afterwards every
// device reads the same records, and every copy of a log holds every line its owner wrote,
// except the superseded lines the owner's compaction moved to its history.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "ghsync/round_env.h"
#include "github/github_env.h"
#include "tavro-sync/app.h"
#include "tavro-sync/compact.h"
#include "tavro-sync/device_log.h"

namespace kvl::ghsync {
namespace {

namespace fs = std::filesystem;
using testing::counts;
using testing::HubDevice;

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.insert(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::set<std::string> history_lines(const HubDevice& d) {
  std::set<std::string> out;
  fs::path folder = d.log_folder() / "_history";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    auto text = d.read("_history/" + e.path().filename().string());
    for (auto& line : lines_of(text.value_or(""))) out.insert(line);
  }
  return out;
}

class Convergence : public GitHubEnv, public ::testing::WithParamInterface<unsigned> {};

TEST_P(Convergence, DevicesConvergeAndNoLineIsLost) {
  const unsigned seed = GetParam();
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string ds = "sim/s" + std::to_string(seed);
  std::vector<std::unique_ptr<HubDevice>> devices;
  for (int i = 0; i < 3; ++i) {
    devices.push_back(std::make_unique<HubDevice>("sim" + std::to_string(i), ds, "hub"));
  }
  std::vector<std::set<std::string>> written(devices.size());  // every line each owner wrote
  std::int64_t now = 1'700'000'000'000;
  hub.set_commit_delay_ms(5);

  auto write = [&](size_t i) {
    HubDevice& d = *devices[i];
    *d.device.now = (now += 1 + pick(50));
    std::vector<sync::OpIn> ops;
    for (int n = 1 + pick(3); n > 0; --n) {
      sync::OpIn op;
      op.r = "r" + std::to_string(pick(6));
      if (pick(8) != 0) {
        op.f = "f" + std::to_string(pick(3));
        op.v = pick(5) == 0 ? json() : json(std::to_string(seed) + "-" + std::to_string(pick(1000)));
      }
      ops.push_back(std::move(op));
    }
    auto appended = sync::write_ops(d.device.context(d.root), ds, ops);
    ASSERT_TRUE(appended.ok()) << appended.error().message;
    for (auto& line : lines_of(d.read(d.own).value_or(""))) written[i].insert(line);
  };
  auto compact = [&](size_t i) {
    HubDevice& d = *devices[i];
    auto dataset = sync::parse_dataset(d.root, ds);
    ASSERT_TRUE(dataset.ok());
    auto id = d.own.substr(0, d.own.size() - 6);
    ASSERT_TRUE(sync::compact_device_log(*dataset, id).ok());
  };
  auto round = [&](size_t i) {
    auto r = devices[i]->round();
    // An injected reply that lands on the listing fails the round; nothing else may.
    EXPECT_TRUE(r.ok() || r.error().message == "CONFLICT: injected") << counts(r);
  };

  for (int step = 0; step < 80; ++step) {
    size_t i = static_cast<size_t>(pick(static_cast<int>(devices.size())));
    switch (pick(6)) {
      case 0:
      case 1:
        write(i);
        break;
      case 2:
        compact(i);
        break;
      case 3:
        round(i);
        break;
      case 4: {
        // Two devices at once: one commit can move the branch under the other.
        size_t j = (i + 1) % devices.size();
        std::thread other([&] { round(j); });
        round(i);
        other.join();
        break;
      }
      case 5:
        hub.fail_request(2 + pick(3), pick(2) ? 409 : 422, R"({"message":"injected"})");
        break;
    }
  }

  hub.clear_faults();
  hub.set_commit_delay_ms(0);
  for (int pass = 0; pass < 3; ++pass) {
    for (auto& d : devices) ASSERT_TRUE(d->round().ok());
  }
  for (auto& d : devices) {
    auto quiet = d->round();
    EXPECT_EQ(counts(quiet).substr(0, 12), "up=0 down=0 ") << "a further round still moves files";
  }

  std::string records;
  for (size_t i = 0; i < devices.size(); ++i) {
    auto read = sync::read_dataset(devices[i]->device.context(devices[i]->root), ds);
    ASSERT_TRUE(read.ok());
    if (i == 0) records = read->records;
    EXPECT_EQ(read->records, records) << "device " << i;
    // Its own log and the relayed log that keeps what the hub brought of the others'.
    EXPECT_EQ(read->files, (std::vector<std::string>{
                               devices[i]->own, sync::relayed_log_name(devices[i]->own.substr(
                                                    0, devices[i]->own.size() - 6))}))
        << "device " << i;
  }
  // A line another written line beats for its key changes no read: the hub need not carry it.
  std::string all;
  for (const auto& lines : written) {
    for (const auto& line : lines) all += line + "\n";
  }
  const std::set<std::string> live = testing::live_stamps(all);
  for (size_t owner = 0; owner < devices.size(); ++owner) {
    std::set<std::string> moved = history_lines(*devices[owner]);
    for (auto& d : devices) {
      std::set<std::string> copy = lines_of(d->read(devices[owner]->own).value_or(""));
      copy.merge(lines_of(d->kept()));
      for (const auto& line : written[owner]) {
        // A header names the log it starts; the relayed log has its own.
        const std::string stamp = testing::stamp_of(line);
        const bool beaten = !stamp.empty() && !live.contains(stamp);
        if (!moved.contains(line) && !beaten && !line.starts_with("{\"tavro\"")) {
          EXPECT_TRUE(copy.contains(line)) << "lost: " << line;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Convergence, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

}  // namespace
}  // namespace kvl::ghsync
