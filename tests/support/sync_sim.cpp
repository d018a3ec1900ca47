/*
 * Simulates several devices that write one synced dataset through a pluggable Transport, then
 * checks that they converge. A World owns a seeded random source, a millisecond clock, a temporary
 * base folder and its Devices. Each Device wraps a sync context whose clock reads the world time
 * plus its own skew and step-back. World::run calls act repeatedly. It then calls check_quiescent,
 * which settles the transport and compares each device's merged records with an independent
 * reference merge, a read of shuffled logs and a read after compaction. The named scenario
 * functions drive two or three devices by hand through the same Transport calls.
 */
#include "support/sync_sim.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "tavro-sync/compact.h"
#include "tavro-sync/hlc.h"

namespace kvl::sim {
namespace fs = std::filesystem;
namespace {

// A file that cannot be opened yields an empty string, because the stream just reads nothing.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A trailing newline adds no empty last line, and an empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Replaces a file whole, as a synchronising client does: a hidden partial file, then a rename.
void deliver_file(const fs::path& target, const std::string& bytes) {
  fs::create_directories(target.parent_path());
  // For log/x.jsonl the partial file is log/.x.jsonl.partial, in the same folder, so the rename
  // stays within one file system.
  const fs::path partial = target.parent_path() / ("." + target.filename().native() + ".partial");
  std::ofstream(partial, std::ios::binary | std::ios::trunc) << bytes;
  // The rename replaces any existing target, so a reader sees either the old content or the new
  // content whole.
  fs::rename(partial, target);
}

// A failed listing counts as an empty folder.
std::vector<std::string> log_names(const fs::path& log_folder) {
  auto names = sync::list_log_files(log_folder);
  return names ? *names : std::vector<std::string>();
}

// All devices use one folder, so each write is at once visible to the others, and step and settle
// have nothing to do.
class SharedRoot final : public Transport {
 public:
  std::string name() const override { return "shared root"; }
  fs::path root_for(World& world, std::size_t) override { return world.base() / "shared"; }
  void step(World&) override {}
  void settle(World&) override {}
};

// Gives each device its own root and copies log files between roots, delivering them late, out of
// order and sometimes stale.
class FolderCopier final : public Transport {
 public:
  std::string name() const override { return "folder copier"; }
  fs::path root_for(World& world, std::size_t index) override {
    return world.base() / "roots" / ("dev" + std::to_string(index));
  }

  void step(World& world) override {
    auto& devices = world.devices();
    auto& random = world.random();
    // One to three copies are taken per step. Each reads the source file now, so a later landing
    // may carry an older version than the source holds by then.
    for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n) {
      const std::size_t from = random() % devices.size();
      // Picks a target other than the source, which needs at least two devices: with 3 devices and
      // from = 1, offsets 1 or 2 give to = 2 or 0.
      const std::size_t to = (from + 1 + random() % (devices.size() - 1)) % devices.size();
      auto names = log_names(devices[from]->dataset_folder() / "log");
      if (names.empty()) continue;
      const std::string& name = names[random() % names.size()];
      in_flight_.push_back({to, name, slurp(devices[from]->dataset_folder() / "log" / name)});
    }
    // Late and out of order: some of what is in flight lands, in any order.
    std::shuffle(in_flight_.begin(), in_flight_.end(), random);
    std::vector<Delivery> later;
    for (auto& delivery : in_flight_) {
      // Each pending delivery lands with chance 4 in 10; the rest wait for a later step or for
      // settle.
      if (random() % 10 < 4) {
        land(world, delivery);
      } else {
        later.push_back(std::move(delivery));
      }
    }
    in_flight_ = std::move(later);
  }

  // Lands everything still in flight, then pushes each device's current own log to every other
  // device. This later copy overwrites any stale one landed just before, so all roots end up with
  // each device's latest own log.
  void settle(World& world) override {
    std::shuffle(in_flight_.begin(), in_flight_.end(), world.random());
    for (const auto& delivery : in_flight_) land(world, delivery);
    in_flight_.clear();
    auto& devices = world.devices();
    for (std::size_t from = 0; from < devices.size(); ++from) {
      // Skipped while the device has no id yet or has never written its own log.
      if (!devices[from]->id() || !fs::exists(devices[from]->own_log())) continue;
      const std::string bytes = slurp(devices[from]->own_log());
      for (std::size_t to = 0; to < devices.size(); ++to) {
        if (to != from) land(world, {to, devices[from]->own_log().filename(), bytes});
      }
    }
  }

 private:
  struct Delivery {
    std::size_t to;
    std::string name;
    std::string bytes;
  };

  // A device's own log in its own root is only ever written by that device.
  static void land(World& world, const Delivery& delivery) {
    Device& device = *world.devices()[delivery.to];
    // Compares the file name with the target's id plus .jsonl; a device without an id yet accepts
    // every file.
    if (device.id() && delivery.name == *device.id() + ".jsonl") return;
    deliver_file(device.dataset_folder() / "log" / delivery.name, delivery.bytes);
  }

  // Copies taken but not yet landed, kept across steps.
  std::vector<Delivery> in_flight_;
};

// Models a cloud store that keeps, for each device, the version it last agreed on. A file changed
// both locally and in the cloud since then becomes a conflict copy holding the device's bytes,
// while the cloud's version takes back the original name.
class ConflictCopier final : public Transport {
 public:
  // At most this many conflict copies are kept per original name; older ones are deleted from the
  // cloud and from every device.
  static constexpr std::size_t kKeptCopies = 10;

  std::string name() const override { return "conflict copier"; }
  fs::path root_for(World& world, std::size_t index) override {
    return world.base() / "roots" / ("dev" + std::to_string(index));
  }

  // Devices reach the cloud in any order: whichever uploads second keeps its version aside.
  void step(World& world) override {
    std::vector<std::size_t> order(world.devices().size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Without shuffling, device 0 always uploads first, so the later devices are the ones whose
    // concurrent changes become conflict copies.
    if (shuffled_) std::shuffle(order.begin(), order.end(), world.random());
    for (std::size_t i : order) upload(world, i);
    // All uploads come before any download, so every device receives each change uploaded in this
    // step.
    for (std::size_t i : order) download(world, i);
  }
  void settle(World& world) override {
    step(world);
    step(world);
  }
  explicit ConflictCopier(bool shuffled) : shuffled_(shuffled) {}
  // Counts every conflict copy ever made, including ones later pruned.
  std::size_t conflicts() const { return next_copy_; }

 private:
  using Files = std::map<std::string, std::string>;

  static fs::path log_folder(World& world, std::size_t index) {
    return world.devices()[index]->dataset_folder() / "log";
  }

  // For each local log file: unchanged since the agreed base, skip; if the cloud has not moved
  // since the base, or already holds these bytes, upload; otherwise both sides moved and a
  // conflict copy is made.
  void upload(World& world, std::size_t index) {
    const fs::path folder = log_folder(world, index);
    Files& base = base_[index];
    for (const auto& name : log_names(folder)) {
      const std::string local = slurp(folder / name);
      auto known = base.find(name);
      if (known != base.end() && known->second == local) continue;  // unchanged here
      auto in_cloud = cloud_.find(name);
      // The cloud has moved when it holds the name and either the device never agreed on it or the
      // cloud's bytes differ from the agreed ones.
      const bool cloud_moved = in_cloud != cloud_.end() &&
                               (known == base.end() || in_cloud->second != known->second);
      if (!cloud_moved || in_cloud->second == local) {
        cloud_[name] = local;
        base[name] = local;
        continue;
      }
      // Both sides changed: the device's version is kept aside, the cloud's comes back.
      char copy_name[64];
      std::snprintf(copy_name, sizeof copy_name, ".sync-conflict-%04zu.jsonl", next_copy_++);
      // Drops the last six characters of the name: dev1.jsonl with copy number 3 becomes
      // dev1.sync-conflict-0003.jsonl.
      const std::string copy = name.substr(0, name.size() - 6) + copy_name;
      // The copy is recorded as agreed in both the cloud and this device's base, so a later
      // download does not deliver it here again.
      cloud_[copy] = local;
      base[copy] = local;
      deliver_file(folder / copy, local);
      deliver_file(folder / name, in_cloud->second);
      // The base now matches the restored cloud bytes, so the next upload sees this file as
      // unchanged.
      base[name] = in_cloud->second;
      copies_[name].push_back(copy);
      // With kKeptCopies = 10, the eleventh copy for one name removes the first from the cloud,
      // from every device folder and from every base.
      if (copies_[name].size() > kKeptCopies) {
        const std::string oldest = copies_[name].front();
        copies_[name].erase(copies_[name].begin());
        cloud_.erase(oldest);
        for (std::size_t i = 0; i < world.devices().size(); ++i) {
          std::error_code ec;
          fs::remove(log_folder(world, i) / oldest, ec);
          base_[i].erase(oldest);
        }
      }
    }
  }

  // Delivers each cloud file to the device unless the local file has changes not yet agreed, or
  // already matches both base and cloud.
  void download(World& world, std::size_t index) {
    const fs::path folder = log_folder(world, index);
    Files& base = base_[index];
    for (const auto& [name, text] : cloud_) {
      auto known = base.find(name);
      const fs::path path = folder / name;
      const bool exists = fs::exists(path);
      // A device's change not yet uploaded waits for its upload.
      if (exists && (known == base.end() || slurp(path) != known->second)) continue;
      // A missing local file is delivered even if the base claims agreement, since the exists test
      // fails.
      if (known != base.end() && known->second == text && exists) continue;
      deliver_file(path, text);
      base[name] = text;
    }
  }

  // Latest uploaded bytes per file name, shared by all devices.
  Files cloud_;
  std::map<std::size_t, Files> base_;  // what each device and the cloud last agreed on
  // Conflict copies per original name, oldest first, for pruning.
  std::map<std::string, std::vector<std::string>> copies_;
  std::size_t next_copy_ = 0;
  bool shuffled_ = false;
};

// Yields one of seven kinds of value built on an integer n in -1000..1000. Doubles come from a
// fixed list, and one text kind holds non-ASCII characters.
json random_value(std::mt19937_64& random) {
  static const std::vector<json> doubles = {1.5, -0.5, 100.0, 1.0, 2.25};
  const int n = static_cast<int>(random() % 2001) - 1000;
  switch (random() % 7) {
    case 0: return n;
    case 1: return "s" + std::to_string(n);
    case 2: return "값 " + std::to_string(n);
    case 3: return random() % 2 == 0;
    case 4: return doubles[random() % doubles.size()];
    case 5: return json::array({n, "x"});
    default: return json{{"k", n}, {"a", json::array({true, nullptr})}};
  }
}

}  // namespace

std::unique_ptr<Transport> shared_root() {
  return std::make_unique<SharedRoot>();
}

std::unique_ptr<Transport> folder_copier() {
  return std::make_unique<FolderCopier>();
}

std::unique_ptr<Transport> conflict_copier(bool shuffled) {
  return std::make_unique<ConflictCopier>(shuffled);
}

// The env callbacks capture this, so they read this Device's live fields: changing skew_ms,
// step_back or name later changes what the sync code sees.
Device::Device(World& world, std::string device_name, fs::path data_dir, fs::path sync_root,
               std::int64_t skew)
    : name(std::move(device_name)),
      data(std::move(data_dir)),
      root(std::move(sync_root)),
      skew_ms(skew),
      world_(world) {
  env.data_dir = [this]() -> Result<fs::path> { return data; };
  env.profile_dir = []() -> std::optional<fs::path> { return std::nullopt; };
  // Floored at 0. With world time 5000, skew -3 hours and no step-back, this reads 0.
  env.now_ms = [this] { return std::max<std::int64_t>(0, world_.now() + skew_ms + step_back); };
  env.host_name = [this] { return name; };
  machine = "machine of " + name;
  env.machine_id = [this] { return machine; };
  // Each Device starts with its own clock; the scenarios replace env.clock to stand for a restart
  // of the program.
  env.clock = std::make_shared<sync::SyncClock>();
}

sync::SyncContext Device::context() const {
  return sync::SyncContext{data, std::nullopt, root, &env};
}

// acknowledged sums the counts the sync layer reports as written; check_quiescent requires exactly
// that many op lines in the device's own log and history.
Result<std::uint64_t> Device::write(const std::vector<sync::OpIn>& ops) {
  auto written = sync::write_ops(context(), world_.dataset(), ops);
  if (written) acknowledged += *written;
  return written;
}

Result<sync::DatasetRead> Device::read() {
  return sync::read_dataset(context(), world_.dataset());
}

std::optional<std::string> Device::id() const {
  return env.clock->device_id();
}

fs::path Device::dataset_folder() const {
  return root / world_.dataset();
}

fs::path Device::own_log() const {
  // Before the device has an id, the name falls back to ?.jsonl.
  return dataset_folder() / "log" / (id().value_or("?") + ".jsonl");
}

World::World(std::uint64_t seed, Transport& transport, Options options)
    : random_(seed), transport_(transport), options_(options) {
  std::string pattern = fs::temp_directory_path() / "kvl-syncsim-XXXXXX";
  base_ = ::mkdtemp(pattern.data());
  // Skewed by hours, one stepping back now and then, one years ahead.
  const std::int64_t hour = 3'600'000;
  const std::vector<std::pair<std::string, std::int64_t>> kinds = {
      {"Desk PC", 0}, {"laptop.local", -3 * hour}, {"Phone", 2 * hour},
      {"Far Clock", 5LL * 365 * 24 * hour}, {"Tablet", hour / 2}};
  for (int i = 0; i < options_.devices; ++i) {
    // The five kinds repeat: with 7 devices, devices 5 and 6 are Desk PC and laptop.local again.
    const auto& [name, skew] = kinds[static_cast<std::size_t>(i) % kinds.size()];
    devices_.push_back(std::make_unique<Device>(*this, name, base_ / ("data" + std::to_string(i)),
                                                fs::path(), skew));
    // Each device is built with an empty root and then given the transport's root for its index.
    devices_.back()->root = transport_.root_for(*this, static_cast<std::size_t>(i));
  }
}

World::~World() {
  std::error_code ec;
  fs::remove_all(base_, ec);
}

// Rewrite-only ops set field a or b of r0..r2, packing many writes onto few fields. Otherwise
// about 2% have an empty record key, 10% delete a whole record, 15% null a field, and the rest set
// one of fields a..d.
std::vector<sync::OpIn> World::random_ops(std::size_t count, bool rewrite_only) {
  std::vector<sync::OpIn> ops;
  for (std::size_t i = 0; i < count; ++i) {
    sync::OpIn op;
    if (rewrite_only) {
      op.r = "r" + std::to_string(random_() % 3);
      op.f = std::string(1, static_cast<char>('a' + random_() % 2));
      op.v = random_value(random_);
      ops.push_back(std::move(op));
      continue;
    }
    op.r = "r" + std::to_string(random_() % 12);
    const auto kind = random_() % 100;
    if (kind < 2) {
      op.r.clear();  // refused by the store, never stamped
      op.f = "a";
      op.v = 1;
    } else if (kind < 12) {
      op.v = nullptr;  // the whole record goes
    } else {
      op.f = std::string(1, static_cast<char>('a' + random_() % 4));
      op.v = kind < 27 ? json(nullptr) : random_value(random_);
    }
    ops.push_back(std::move(op));
  }
  return ops;
}

// Each call adds 1 ms of world time and then, by roll: 40% write, 20% read, 20% transport step,
// 10% jump up to 5 s, 5% step back one clock, 5% a rewrite of 300..799 ops.
std::string World::act() {
  Device& device = *devices_[random_() % devices_.size()];
  now_ += 1;
  const auto roll = random_() % 100;
  if (roll < 40) {
    auto written = device.write(random_ops(1 + random_() % 30, false));
    if (!written) return device.name + " write: " + written.error().message;
  } else if (roll < 60) {
    auto read = device.read();
    if (!read) return device.name + " read: " + read.error().message;
    // Bad lines are a failure at any point in the run, not only after settling.
    if (read->bad != 0) return device.name + " read " + std::to_string(read->bad) + " bad lines";
  } else if (roll < 80) {
    transport_.step(*this);
  } else if (roll < 90) {
    now_ += static_cast<std::int64_t>(random_() % 5000);
  } else if (roll < 95) {
    // Only the device at index 2, or the last device when there are fewer, steps back, by 1 to
    // 60,000 ms each time.
    devices_[std::min<std::size_t>(2, devices_.size() - 1)]->step_back -=
        static_cast<std::int64_t>(1 + random_() % 60'000);
  } else {
    auto written = device.write(random_ops(300 + random_() % 500, true));
    if (!written) return device.name + " rewrite: " + written.error().message;
  }
  return {};
}

std::string World::run() {
  // With burst set (which needs steps above zero), one random step first writes 10,050 rewrite ops
  // from one device; burst_at is -1 otherwise, so no step matches.
  const int burst_at = options_.burst ? static_cast<int>(random_() % options_.steps) : -1;
  for (int step = 0; step < options_.steps; ++step) {
    if (step == burst_at) {
      Device& device = *devices_[random_() % devices_.size()];
      auto written = device.write(random_ops(10'050, true));
      if (!written) return "burst: " + written.error().message;
    }
    if (auto broken = act(); !broken.empty()) return "step " + std::to_string(step) + ": " + broken;
  }
  return check_quiescent();
}

std::string World::check_quiescent() {
  transport_.settle(*this);

  // Every device must read without error, bad lines or skipped logs, and each must yield exactly
  // the records string of the first device.
  auto read_all = [&](std::string& agreed) -> std::string {
    agreed.clear();
    for (auto& device : devices_) {
      auto read = device->read();
      if (!read) return device->name + " read: " + read.error().message;
      if (read->bad != 0) return device->name + ": bad lines after settling";
      if (!read->skipped.empty()) return device->name + ": logs skipped";
      if (agreed.empty()) agreed = read->records;
      if (read->records != agreed) {
        return device->name + " disagrees:\n" + read->records + "\nversus\n" + agreed;
      }
    }
    return {};
  };

  std::string records;
  if (auto broken = read_all(records); !broken.empty()) return broken;
  std::string again;
  // A second full read must return the same records as the first.
  if (auto broken = read_all(again); !broken.empty()) return "re-read: " + broken;
  if (again != records) return "re-reading changed the records";

  // Every line each device ever wrote is in its own log or its history, in stamp order.
  std::vector<fs::path> files;
  for (auto& device : devices_) {
    // Devices without an id are left out of the line count and of the reference.
    if (!device->id()) continue;
    const std::string id = *device->id();
    std::uint64_t lines = 0;
    std::vector<fs::path> own_files;
    if (fs::exists(device->own_log())) own_files.push_back(device->own_log());
    const fs::path history = device->dataset_folder() / "log" / "_history";
    if (fs::exists(history)) {
      for (const auto& entry : fs::directory_iterator(history)) {
        // This device's history files are those whose names start with its id and a dash.
        if (entry.path().filename().native().starts_with(id + "-")) own_files.push_back(entry);
      }
    }
    for (const auto& file : own_files) {
      std::string previous;
      const bool own_log = file == device->own_log();
      for (const auto& line : lines_of(slurp(file))) {
        auto value = json::parse(line, nullptr, false);
        // Non-object lines and lines with a tavro key are not ops and are not counted.
        if (!value.is_object() || value.contains("tavro")) continue;
        ++lines;
        const std::string stamp = value.value("t", "");
        if (!stamp.ends_with("/" + id)) return file.native() + ": a stamp of another device";
        // Strictly rising stamps are required only within the own log; previous resets for each
        // file, and history files are not checked for order.
        if (own_log && stamp <= previous) return file.native() + ": stamps not rising";
        previous = stamp;
      }
      files.push_back(file);
    }
    // The counted lines must equal the acknowledged ops, so no written op is lost or duplicated
    // across own log and history.
    if (lines != device->acknowledged) {
      return device->name + ": " + std::to_string(device->acknowledged) + " lines acknowledged, " +
             std::to_string(lines) + " kept";
    }
  }
  // The reference is rebuilt only from own logs and histories, apart from the sync code's merge,
  // and both sides are parsed and dumped before comparing.
  const std::string want = reference_records(files);
  if (normalised_records(records) != want) {
    return "merged records differ from the reference:\n" + normalised_records(records) +
           "\nreference:\n" + want;
  }

  // The order of logs and of lines inside them changes nothing.
  const fs::path shuffled = base_ / "shuffled" / dataset_ / "log";
  fs::create_directories(shuffled);
  for (const auto& name : log_names(devices_[0]->dataset_folder() / "log")) {
    auto lines = lines_of(slurp(devices_[0]->dataset_folder() / "log" / name));
    std::shuffle(lines.begin(), lines.end(), random_);
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    std::ofstream(shuffled / ("z" + std::to_string(random_() % 100000) + name)) << text;
  }
  Device reader(*this, "Reader", base_ / "reader-data", base_ / "shuffled", 0);
  auto shuffled_read = reader.read();
  if (!shuffled_read) return "shuffled read: " + shuffled_read.error().message;
  if (shuffled_read->records != records) return "shuffled logs merge differently";

  // Compaction of every own log leaves the merged view as it was.
  for (auto& device : devices_) {
    if (!device->id()) continue;
    // Compacts each device's own log in its own root; the settle that follows spreads the
    // compacted logs before the final read.
    auto compacted =
        sync::compact_device_log(*sync::parse_dataset(device->root, dataset_), *device->id());
    if (!compacted) return device->name + " compaction: " + compacted.error().message;
  }
  transport_.settle(*this);
  std::string after;
  if (auto broken = read_all(after); !broken.empty()) return "after compaction: " + broken;
  if (after != records) return "compaction changed the records:\n" + after + "\nwas\n" + records;
  return {};
}

// Writes the same lines as peer-0001.jsonl into each device's log folder directly, without the
// transport.
void plant_in_every_root(World& world, const std::string& lines) {
  for (auto& device : world.devices()) {
    fs::create_directories(device->dataset_folder() / "log");
    std::ofstream(device->dataset_folder() / "log" / "peer-0001.jsonl") << lines << "\n";
  }
}

namespace {

// An op that sets field name of record song.
sync::OpIn rename_song(const std::string& value) {
  return sync::OpIn{"song", std::string("name"), value};
}

// Every device reads the same records, in which the song is named `value`.
std::string every_device_holds(World& world, const std::string& value, std::string context) {
  std::string agreed;
  for (auto& device : world.devices()) {
    auto read = device->read();
    if (!read) return context + ": " + device->name + " read: " + read.error().message;
    if (agreed.empty()) agreed = read->records;
    if (read->records != agreed) {
      return context + ": the devices disagree:\n" + agreed + "\nversus\n" + read->records;
    }
    auto held = json::parse(read->records, nullptr, false);
    const json* song = held.is_object() && held.contains("song") ? &held["song"] : nullptr;
    if (!song || song->value("name", "") != value) {
      return context + ": " + device->name + " reads " + read->records + " instead of \"" + value +
             "\"";
    }
  }
  return {};
}

// Reads (unless not `read_first`), renames the song, lets the transport carry it everywhere.
std::string rename_after_reading(World& world, Device& device, const std::string& value,
                                 bool read_first = true) {
  // Each rename moves world time 1 s on, so successive edits are 1000 ms apart on an unskewed
  // clock.
  world.advance(1000);
  if (read_first) {
    auto read = device.read();
    if (!read) return device.name + " read: " + read.error().message;
  }
  auto written = device.write({rename_song(value)});
  if (!written) return device.name + " write: " + written.error().message;
  return {};
}

// Own stamps rise through the own log and stay below the device's ceiling.
std::string own_stamps_rise(Device& device) {
  std::string previous;
  for (const auto& line : lines_of(slurp(device.own_log()))) {
    auto value = json::parse(line, nullptr, false);
    if (!value.is_object() || value.contains("tavro")) continue;
    const std::string own = value.value("t", "");
    if (own <= previous) return device.name + ": own stamps not rising at " + own;
    // Each stamp must also be a valid stamp that beyond_real_clocks accepts for the device's
    // current time.
    if (!sync::is_valid_stamp(own) || sync::beyond_real_clocks(own, device.env.now_ms())) {
      return device.name + ": own stamp past any real clock: " + own;
    }
    previous = own;
  }
  // An own log with no op line fails, so a pass always means at least one stamp was checked.
  if (previous.empty()) return device.name + ": no own line";
  return {};
}

}  // namespace

std::string edits_after_a_planted_line(Transport& transport, const std::string& stamp,
                                       const PlantLine& plant, std::uint64_t bad_lines,
                                       std::optional<std::int64_t> second_skew_ms) {
  // Seed 7, two devices and no random steps: only the edits below run.
  World world(7, transport, Options{.devices = 2, .steps = 0, .burst = false});
  auto& devices = world.devices();
  if (second_skew_ms) {
    devices[0]->skew_ms = 0;
    devices[1]->skew_ms = *second_skew_ms;
  }
  // The same instant from a second device, so that no transport takes one line for the other.
  std::string other = stamp;
  // Replaces the last four characters, so a stamp ending /peer-0001 ends /peer-0002.
  if (other.ends_with("/peer-0001")) other.replace(other.size() - 4, 4, "0002");
  // Plants far.name at the given stamp and a deletion of record song at the same instant from the
  // second peer.
  plant(world, R"({"r":"far","f":"name","v":"x","t":")" + stamp + "\"}\n" +
                   R"({"r":"song","v":null,"t":")" + other + "\"}");
  transport.settle(world);
  // Values that sort downwards, so that a tie decided by value would keep the first.
  const std::vector<std::string> edits = {"9-first", "8-second", "7-third", "6-fourth",
                                          "5-fifth", "4-sixth"};
  for (std::size_t i = 0; i < edits.size(); ++i) {
    if (i == 4) {
      // Both programs restart with the planted log gone: nothing of it may linger in what the
      // devices wrote themselves.
      for (auto& device : devices) {
        fs::remove(device->dataset_folder() / "log" / "peer-0001.jsonl");
        device->env.clock = std::make_shared<sync::SyncClock>();
      }
    }
    // Edits alternate between the devices: 0, 1, 0, 1, 0, 1 for 9-first through 4-sixth.
    Device& device = *devices[i % 2];
    auto read = device.read();
    if (!read) return device.name + " read: " + read.error().message;
    auto written = device.write({rename_song(edits[i])});
    if (!written) return device.name + " write: " + written.error().message;
    transport.settle(world);
    const std::string context = "after \"" + edits[i] + "\" by " + device.name;
    if (auto broken = every_device_holds(world, edits[i], context); !broken.empty()) return broken;
    // The bad-line count is checked only for the first four edits, while the planted log still
    // exists.
    if (i < 4 && read->bad != bad_lines) {
      return device.name + " read " + std::to_string(read->bad) + " bad lines, not " +
             std::to_string(bad_lines);
    }
  }
  for (auto& device : devices) {
    if (auto broken = own_stamps_rise(*device); !broken.empty()) return broken;
  }
  return {};
}

std::string an_edit_after_reading_wins(Transport& transport, std::int64_t offset_ms) {
  World world(3, transport, Options{.devices = 2, .steps = 0, .burst = false});
  Device& right = *world.devices()[0];
  Device& off = *world.devices()[1];
  right.skew_ms = 0;
  off.skew_ms = offset_ms;
  // Values that sort downwards, so that a tie decided by value would keep the first.
  const std::vector<std::pair<Device*, std::string>> edits = {
      {&right, "9-right"}, {&off, "8-off"}, {&right, "7-right"}, {&off, "6-off"}, {&off, "5-off"}};
  // Each edit reads first, settles, and then every device must hold that latest value, whatever
  // offset_ms is.
  for (const auto& [device, value] : edits) {
    if (auto broken = rename_after_reading(world, *device, value); !broken.empty()) return broken;
    transport.settle(world);
    const std::string context = "after \"" + value + "\" by " + device->name;
    if (auto broken = every_device_holds(world, value, context); !broken.empty()) return broken;
  }
  for (auto& device : world.devices()) {
    if (auto broken = own_stamps_rise(*device); !broken.empty()) return broken;
  }
  return {};
}

std::string an_edit_after_the_clock_is_set_right_wins(Transport& transport, std::int64_t offset_ms,
                                                      bool read_first,
                                                      const AfterWrite& after_each_write) {
  World world(5, transport, Options{.devices = 2, .steps = 0, .burst = false});
  Device& right = *world.devices()[0];
  Device& off = *world.devices()[1];
  right.skew_ms = 0;
  off.skew_ms = offset_ms;
  // Runs the optional hook on the off device, settles, and then requires every device to hold
  // value.
  auto after = [&](const std::string& value) -> std::string {
    if (after_each_write) {
      if (auto broken = after_each_write(world, off); !broken.empty()) return value + ": " + broken;
    }
    transport.settle(world);
    return every_device_holds(world, value, "after \"" + value + "\"");
  };
  if (auto broken = rename_after_reading(world, right, "9-right"); !broken.empty()) return broken;
  transport.settle(world);
  for (const std::string value : {"8-off", "7-off"}) {
    if (auto broken = rename_after_reading(world, off, value); !broken.empty()) return broken;
    if (auto broken = after(value); !broken.empty()) return broken;
  }
  // The clock is set right and the program starts again.
  off.skew_ms = 0;
  off.env.clock = std::make_shared<sync::SyncClock>();
  for (const std::string value : {"6-set-right", "5-set-right"}) {
    if (auto broken = rename_after_reading(world, off, value, read_first); !broken.empty()) {
      return broken;
    }
    if (auto broken = after(value); !broken.empty()) return broken;
  }
  // Only the device whose clock was reset is checked for rising stamps within its ceiling.
  return own_stamps_rise(off);
}

std::string the_last_of_a_chain_of_three_clocks_wins(Transport& transport,
                                                     std::array<std::int64_t, 3> skews) {
  World world(11, transport, Options{.devices = 3, .steps = 0, .burst = false});
  auto& devices = world.devices();
  // Each of the three devices gets one skew; the devices then edit in turn, and after each edit
  // every device must hold it.
  for (std::size_t i = 0; i < 3; ++i) devices[i]->skew_ms = skews[i];
  const std::string values[] = {"9-first", "8-second", "7-third"};
  for (std::size_t i = 0; i < 3; ++i) {
    if (auto broken = rename_after_reading(world, *devices[i], values[i]); !broken.empty()) {
      return broken;
    }
    transport.settle(world);
    const std::string context = "after \"" + values[i] + "\" by " + devices[i]->name;
    if (auto broken = every_device_holds(world, values[i], context); !broken.empty()) return broken;
  }
  return {};
}

// A field's winner has the highest stamp, with ties going to the larger dumped value, and stamps
// compare as plain strings. A record appears only if it has field ops and its top field stamp is
// above its top whole-record stamp. Null winners are dropped from it, while winners older than a
// whole-record delete still appear.
std::string reference_records(const std::vector<fs::path>& files) {
  struct Winner {
    std::string stamp;
    std::string canonical;
    json value;
  };
  struct Record {
    std::string max_field;
    std::string max_whole;
    std::map<std::string, Winner> fields;
  };
  std::map<std::string, Record> merged;
  for (const auto& file : files) {
    for (const auto& line : lines_of(slurp(file))) {
      auto value = json::parse(line, nullptr, false);
      if (!value.is_object() || value.contains("tavro")) continue;
      Record& record = merged[value.at("r").get<std::string>()];
      const std::string stamp = value.at("t").get<std::string>();
      if (!value.contains("f")) {
        record.max_whole = std::max(record.max_whole, stamp);
        continue;
      }
      record.max_field = std::max(record.max_field, stamp);
      Winner candidate{stamp, value.at("v").dump(), value.at("v")};
      auto [slot, fresh] = record.fields.try_emplace(value.at("f").get<std::string>(), candidate);
      if (!fresh && std::tie(candidate.stamp, candidate.canonical) >
                        std::tie(slot->second.stamp, slot->second.canonical)) {
        slot->second = candidate;
      }
    }
  }
  json live = json::object();
  for (const auto& [key, record] : merged) {
    // Using >= means a whole-record delete stamped equal to the latest field write hides the
    // record.
    if (record.fields.empty() || record.max_whole >= record.max_field) continue;
    json fields = json::object();
    for (const auto& [field, winner] : record.fields) {
      if (!winner.value.is_null()) fields[field] = winner.value;
    }
    live[key] = fields;
  }
  return live.dump();
}

// Parsing and dumping gives the records the same formatting as the reference.
std::string normalised_records(const std::string& records) {
  return json::parse(records).dump();
}

// Appends, when SYNC_SIM_RUNS is set, that many 64-bit seeds built from two std::random_device
// draws each; a non-numeric value adds none.
std::vector<std::uint64_t> simulation_seeds(std::vector<std::uint64_t> fixed) {
  if (const char* runs = std::getenv("SYNC_SIM_RUNS")) {
    std::random_device device;
    for (long n = std::strtol(runs, nullptr, 10); n > 0; --n) {
      fixed.push_back((std::uint64_t{device()} << 32) | device());
    }
  }
  return fixed;
}

}  // namespace kvl::sim
