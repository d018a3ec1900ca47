// The store's commands killed at random instants: a driver process runs a seeded script and
// says "ack N" after each answer; whatever it acknowledged must survive every kill.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "store/test_data_dir.h"
#include "support/sync_script.h"
#include "sync/sync_fixtures.h"
#include "tavro-sync/app.h"
#include "tavro-sync/store.h"

namespace kvl::sim {
namespace {

namespace fs = std::filesystem;
constexpr const char* kDataset = "apps/kvl/library";

// What the merged read must show of one driver's records: later steps and later positions
// win, a whole-record removal hides the record until a later field line.
class Model {
 public:
  void apply(const json& op, std::uint64_t step, std::uint64_t position) {
    const bool array = op.is_array();
    const std::string r = array ? op[0].get<std::string>() : op["r"].get<std::string>();
    const json* f = array ? &op[1] : (op.contains("f") ? &op["f"] : nullptr);
    Record& record = records_[r];
    const Order at{step, position};
    if (f == nullptr || !f->is_string()) {
      record.max_whole = std::max(record.max_whole, at);
      return;
    }
    record.max_field = std::max(record.max_field, at);
    record.fields[f->get<std::string>()] = array ? op[2] : op["v"];
  }

  void apply_step(const ScriptStep& step, std::uint64_t index, std::size_t count) {
    for (std::size_t p = 0; p < count; ++p) apply(step.ops[p], index, p);
  }

  std::string dump() const {
    json live = json::object();
    for (const auto& [key, record] : records_) {
      if (!(record.max_whole < record.max_field)) continue;  // no field line, or removed after
      json fields = json::object();
      for (const auto& [name, value] : record.fields) {
        if (!value.is_null()) fields[name] = value;
      }
      live[key] = fields;
    }
    return live.dump();
  }

 private:
  using Order = std::pair<std::int64_t, std::int64_t>;
  struct Record {
    Order max_field{-1, -1};
    Order max_whole{-1, -1};
    std::map<std::string, json> fields;
  };
  std::map<std::string, Record> records_;
};

// One driver lineage: the process running now, the steps it acknowledged, the model of them.
struct Driver {
  Driver(std::string driver_tag, std::uint64_t script_seed, bool with_adopts)
      : tag(std::move(driver_tag)), seed(script_seed), adopts(with_adopts) {}

  std::string tag;
  std::uint64_t seed;
  bool adopts;
  std::int64_t acked = -1;  // the last acknowledged step
  Model model;
  pid_t pid = -1;
  int out = -1;
  std::string pending;

  void start(const fs::path& data, const fs::path roots[2]) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const std::string first = std::to_string(acked + 1);
    const std::string seed_text = std::to_string(seed);
    std::vector<std::string> args = {KVL_SYNC_DRIVER, data,      roots[0],       roots[1],
                                     seed_text,       tag,       first,          adopts ? "1" : "0"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Spawned, not forked: the test's own memory is never copied.
    const int spawned = posix_spawn(&pid, KVL_SYNC_DRIVER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    ASSERT_EQ(spawned, 0);
    out = fds[0];
  }

  // Reads what the driver printed, up to `want` more acknowledgements or the timeout.
  void read_acks(int want, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    const std::int64_t goal = acked + want;
    while (acked < goal && std::chrono::steady_clock::now() < until) {
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(out, buffer, sizeof buffer);
      if (n <= 0) return;
      take(std::string_view(buffer, static_cast<size_t>(n)));
    }
  }

  void kill_and_drain() {
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    char buffer[4096];
    for (ssize_t n; (n = read(out, buffer, sizeof buffer)) > 0;) {
      take(std::string_view(buffer, static_cast<size_t>(n)));
    }
    close(out);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0)
        << "driver " << tag << " failed: " << pending;
  }

  void take(std::string_view bytes) {
    pending += bytes;
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      ASSERT_TRUE(line.starts_with("ack ")) << tag << ": " << line;
      const auto step = static_cast<std::int64_t>(std::stoull(line.substr(4)));
      ASSERT_EQ(step, acked + 1) << tag;
      acked = step;
      const ScriptStep script = script_step(seed, tag, static_cast<std::uint64_t>(step), adopts);
      if (!script.adopt) model.apply_step(script, static_cast<std::uint64_t>(step), script.ops.size());
    }
  }

  // The merged records of this driver's keys must be the model of the acknowledged steps,
  // plus some whole lines of the step that was running when the driver died.
  std::string check(const std::string& records) const {
    const json all = json::parse(records);
    json mine = json::object();
    for (auto it = all.begin(); it != all.end(); ++it) {
      if (it.key().starts_with(tag + "-")) mine[it.key()] = it.value();
    }
    const std::string want = mine.dump();
    if (model.dump() == want) return {};
    const auto next = static_cast<std::uint64_t>(acked + 1);
    const ScriptStep in_flight = script_step(seed, tag, next, adopts);
    Model whole = model;
    whole.apply_step(in_flight, next, in_flight.ops.size());
    if (whole.dump() == want) return {};
    Model partial = model;
    for (std::size_t p = 0; p + 1 < in_flight.ops.size(); ++p) {
      partial.apply(in_flight.ops[p], next, p);
      if (partial.dump() == want) return {};
    }
    return tag + " after step " + std::to_string(acked) + ": merged\n" + want + "\nexpected\n" +
           model.dump();
  }
};

std::string verify(testing::TestDevice& reader, const fs::path& root,
                   const std::vector<Driver*>& drivers, std::uint64_t kills) {
  auto read = sync::read_dataset(reader.context(root), kDataset);
  if (!read) return "read: " + read.error().message;
  if (read->bad > kills) {
    return std::to_string(read->bad) + " bad lines after " + std::to_string(kills) + " kills";
  }
  for (const auto& name : read->files) {
    if (!name.ends_with(".jsonl") || name.find(".tmp") != std::string::npos) {
      return "a temporary file was read as a log: " + name;
    }
  }
  for (const Driver* driver : drivers) {
    if (auto broken = driver->check(read->records); !broken.empty()) {
      // The log lines of the records shown, to tell a lost line from a wrong merge.
      for (const auto& name : read->files) {
        std::ifstream in(root / kDataset / "log" / name);
        for (std::string line; std::getline(in, line);) {
          if (line.find("\"" + driver->tag + "-") != std::string::npos && line.size() < 200) {
            broken += "\n" + name + ": " + line;
          }
        }
      }
      return broken;
    }
  }
  return {};
}

// The temporary files a killed writer left beside the own log of the root's dataset.
std::set<fs::path> own_temporary_files(const fs::path& data, const fs::path& root) {
  std::set<fs::path> found;
  std::ifstream identity(data / "tavro-device.json");
  const json device = json::parse(identity, nullptr, false);
  if (!device.is_object() || !device.contains("dev")) return found;
  const std::string prefix = device["dev"].get<std::string>() + ".jsonl.";
  std::error_code ec;
  for (fs::directory_iterator it(root / kDataset / "log", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.starts_with(prefix) && name.ends_with(".tmp")) found.insert(it->path());
  }
  return found;
}

TEST(SyncCrash, AcknowledgedWritesSurviveKillsDuringWritesCompactionsAndAdopts) {
  const fs::path base = testing::make_temp_dir("crash");
  const fs::path roots[2] = {base / "root0", base / "root1"};
  testing::TestDevice reader(base / "reader");
  Driver driver("a", 2029, true);
  std::mt19937 random(2029);
  std::uint64_t kills = 0;
  std::set<fs::path> leftovers[2];  // own temporary files seen after the last kill, per root
  for (int round = 0; round < 200; ++round) {
    const std::int64_t acked_before = driver.acked;
    driver.start(base / "data", roots);
    driver.read_acks(static_cast<int>(random() % 4), std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20'000));
    driver.kill_and_drain();
    ++kills;
    const int at = root_of_step(static_cast<std::uint64_t>(driver.acked + 1), true);
    const std::string broken = verify(reader, roots[at], {&driver}, kills);
    ASSERT_EQ(broken, "") << "round " << round;
    // A write acknowledged in a root has removed what killed writers left beside its own log.
    for (int r = 0; r < 2; ++r) {
      bool written = false;
      for (std::int64_t step = acked_before + 1; step <= driver.acked; ++step) {
        const auto index = static_cast<std::uint64_t>(step);
        written |= !script_step(driver.seed, driver.tag, index, true).adopt &&
                   root_of_step(index, true) == r;
      }
      const std::set<fs::path> now = own_temporary_files(base / "data", roots[r]);
      if (written) {
        for (const auto& left : leftovers[r]) {
          EXPECT_FALSE(now.contains(left)) << "round " << round << ": " << left.native();
        }
      }
      leftovers[r] = now;
    }
  }
  // The kills landed after real progress, across several adopts.
  EXPECT_GT(driver.acked, static_cast<std::int64_t>(2 * kStepsPerAdopt));
}

TEST(SyncCrash, TwoDriversOnOneDataFolderLoseNoAcknowledgedLine) {
  const fs::path base = testing::make_temp_dir("crash2");
  const fs::path roots[2] = {base / "root", base / "unused"};
  testing::TestDevice reader(base / "reader");
  Driver a("a", 7, false);
  Driver b("b", 8, false);
  // One identity first, so both processes name the same own log.
  ASSERT_TRUE(sync::load_or_create_device(base / "data", "twin").ok());
  std::mt19937 random(2930);
  std::uint64_t kills = 0;
  for (int round = 0; round < 60; ++round) {
    a.start(base / "data", roots);
    b.start(base / "data", roots);
    a.read_acks(static_cast<int>(random() % 4), std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 10'000));
    a.kill_and_drain();
    b.read_acks(static_cast<int>(random() % 3), std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 10'000));
    b.kill_and_drain();
    kills += 2;
    const std::string broken = verify(reader, roots[0], {&a, &b}, kills);
    ASSERT_EQ(broken, "") << "round " << round;
  }
  EXPECT_GT(a.acked, 20);
  EXPECT_GT(b.acked, 20);
}

}  // namespace
}  // namespace kvl::sim
