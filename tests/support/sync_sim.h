// A seeded multi-device world for the sync store: every device has its own data folder, clock
// and skewed wall clock and calls the store's real functions on real temporary folders; a
// transport decides how the device logs travel between the devices' sync roots.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "tavro-sync/app.h"
#include "tavro-sync/context.h"

namespace kvl::sim {

class World;

// One installation of the program.
class Device {
 public:
  Device(World& world, std::string name, std::filesystem::path data, std::filesystem::path root,
         std::int64_t skew_ms);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  sync::SyncContext context() const;
  Result<std::uint64_t> write(const std::vector<sync::OpIn>& ops);
  Result<sync::DatasetRead> read();
  // The device id, once the first read or write adopted one.
  std::optional<std::string> id() const;
  std::filesystem::path dataset_folder() const;
  std::filesystem::path own_log() const;  // needs id()

  const std::string name;
  const std::filesystem::path data;
  std::filesystem::path root;
  std::int64_t skew_ms;        // the wall clock's offset from the world's time
  std::int64_t step_back = 0;  // a further offset that jumps back now and then
  std::string machine;         // the machine id; the device's name unless a test says otherwise
  std::uint64_t acknowledged = 0;  // lines the store said it appended
  sync::DeviceEnv env;

 private:
  World& world_;
};

// How device logs travel. GitHub and relay transports implement the same three calls.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual std::string name() const = 0;
  // The sync root device `index` uses.
  virtual std::filesystem::path root_for(World& world, std::size_t index) = 0;
  // Moves some data, possibly late and out of order.
  virtual void step(World& world) = 0;
  // Delivers everything, until every device sees every device's latest log.
  virtual void settle(World& world) = 0;
};

// Every device on one shared folder.
std::unique_ptr<Transport> shared_root();
// A root per device, joined by a copier that carries whole files late and out of order, as a
// synchronised cloud folder does.
std::unique_ptr<Transport> folder_copier();
// A root per device, kept in step through one cloud copy of every log, as a cloud folder
// client does: a log changed on a device and in the cloud since they last agreed keeps the
// device's version as a conflict copy ("<name>.sync-conflict-<n>.jsonl") and takes the
// cloud's; past ten copies of one log the oldest is deleted everywhere. Devices reach the cloud
// in index order, or in a random order per step when `shuffled`.
std::unique_ptr<Transport> conflict_copier(bool shuffled = false);

struct Options {
  int devices = 4;
  int steps = 300;
  bool burst = true;  // one write of more than 10,000 ops in one millisecond
};

class World {
 public:
  World(std::uint64_t seed, Transport& transport, Options options);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  std::int64_t now() const { return now_; }
  void advance(std::int64_t ms) { now_ += ms; }
  std::mt19937_64& random() { return random_; }
  std::vector<std::unique_ptr<Device>>& devices() { return devices_; }
  const std::filesystem::path& base() const { return base_; }
  const std::string& dataset() const { return dataset_; }
  Transport& transport() { return transport_; }

  // Runs the seeded script, then settles the transport and checks every property. Answers ""
  // or the first property that broke.
  std::string run();

 private:
  std::string act();
  std::string check_quiescent();
  std::vector<sync::OpIn> random_ops(std::size_t count, bool rewrite_only);

  std::mt19937_64 random_;
  Transport& transport_;
  Options options_;
  std::filesystem::path base_;
  std::string dataset_ = "apps/kvl/library";
  std::int64_t now_ = 1'700'000'000'000;
  std::vector<std::unique_ptr<Device>> devices_;
};

// Two lines of a peer, at the instant of `stamp` (the second from device peer-0002): one sets
// field "name" of record "far", one removes the record "song" whole; `plant` brings them to the
// devices (into their roots, or through the transport). Two devices then edit field "name" of
// record "song" in turn, restart (new clocks, the planted log deleted) and edit again. Every
// read while the lines are planted counts `bad_lines` bad lines. Answers "" or the first
// property that broke: the last edit holds the field on both devices, every device's own
// stamps rise and stay below its ceiling, and both read the same records. `second_skew_ms`
// sets the second device's wall clock off the first's, which is then right.
using PlantLine = std::function<void(World&, const std::string& lines)>;
std::string edits_after_a_planted_line(Transport& transport, const std::string& stamp,
                                       const PlantLine& plant, std::uint64_t bad_lines = 0,
                                       std::optional<std::int64_t> second_skew_ms = std::nullopt);
// `plant` for a peer log written into every device's root.
void plant_in_every_root(World& world, const std::string& lines);

// Clocks that err, over two devices of which the second's wall clock is `offset_ms` off (the
// first's is right). Each answers "" or the first property that broke.
//
// Each device in turn reads the field "name" of record "song" and renames it: every rename holds
// the field on every device.
std::string an_edit_after_reading_wins(Transport& transport, std::int64_t offset_ms);
// The second device renames the song with its clock off, then the clock is set right and the
// program restarts; its next rename (with `read_first`, after a read; else as the first thing
// the process does) holds the field on every device. `after_each_write`, when given, runs after
// every write of the second device (a relay round, say) and answers "" or what broke.
using AfterWrite = std::function<std::string(World&, Device&)>;
std::string an_edit_after_the_clock_is_set_right_wins(Transport& transport, std::int64_t offset_ms,
                                                      bool read_first,
                                                      const AfterWrite& after_each_write = {});
// Three devices, clocks +23 h, right and -2 h: the first writes, the second reads and writes,
// the third reads and writes last; the third's value holds on every device.
std::string the_last_of_a_chain_of_three_clocks_wins(
    Transport& transport, std::array<std::int64_t, 3> skews = {23 * 3'600'000LL, 0,
                                                                -2 * 3'600'000LL});

// The merged view the store must give for a set of log and history files: per field the
// greatest (stamp, canonical value), a record hidden while its latest whole-record stamp is not
// below its latest field stamp, null fields left out. Written by the JSON library, keys sorted.
std::string reference_records(const std::vector<std::filesystem::path>& files);

// Parses the store's records text and writes it the way reference_records does.
std::string normalised_records(const std::string& records);

// The seeds a run uses: `fixed`, plus SYNC_SIM_RUNS random ones when that is set.
std::vector<std::uint64_t> simulation_seeds(std::vector<std::uint64_t> fixed);

}  // namespace kvl::sim
