#pragma once
// A device with its own data folder and sync root, mirroring one dataset through the fake hub.

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "ghsync/mirror_round.h"
#include "store/test_data_dir.h"
#include "sync/sync_fixtures.h"
#include "tavro-sync/compact.h"
#include "tavro-sync/conflict_copies.h"
#include "tavro-sync/store.h"

namespace kvl::testing {

struct HubDevice {
  explicit HubDevice(const std::string& tag, std::string dataset = "apps/kvl/library",
                     std::string hub_dir = "sync")
      : device(make_temp_dir(tag + "-data")),
        root(make_temp_dir(tag + "-root")),
        ds(std::move(dataset)),
        dir(std::move(hub_dir)) {
    device.host = tag;
    auto id = sync::open_device(device.context(root));
    own = id ? *id + ".jsonl" : "";
  }

  Result<ghsync::HubSyncResult> round(const std::string& branch = "main") {
    return ghsync::tavsync_gh(device.env, root.string(), ds, "o", "r", branch, dir);
  }
  std::string hub_folder() const { return (dir.empty() ? "" : dir + "/") + ds + "/log"; }
  std::filesystem::path log_folder() const { return root / ds / "log"; }
  ghsync::HubTarget target(const std::string& branch = "main") const {
    return {"o", "r", branch, hub_folder()};
  }
  std::filesystem::path state_path(const std::string& branch = "main") const {
    return ghsync::hub_state_path(device.data, root, ds, target(branch));
  }
  ghsync::HubState state() const { return ghsync::load_hub_state(state_path()); }
  // The inputs of a round on "main", for a test that calls the round's body itself.
  ghsync::HubRoundInputs inputs() const {
    return {target(), root, log_folder(), own, state_path()};
  }
  // The same at a slow hub: the round may start transfers until 2.5 s, on a clock that starts at
  // 0 and moves a second each time it is read.
  ghsync::HubRoundInputs slow_clock_inputs() const {
    ghsync::HubRoundInputs slow = inputs();
    slow.time_limit = std::chrono::milliseconds(2500);
    slow.now = [ticks = std::make_shared<int>(0)] {
      return std::chrono::steady_clock::time_point(std::chrono::seconds((*ticks)++));
    };
    return slow;
  }

  void write(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(log_folder());
    std::ofstream(log_folder() / name, std::ios::binary) << text;
  }
  void append(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(log_folder());
    std::ofstream(log_folder() / name, std::ios::binary | std::ios::app) << text;
  }
  std::optional<std::string> read(const std::string& name) const {
    std::ifstream in(log_folder() / name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // What the hub brought of other devices' logs: the relayed log's lines after its header.
  std::string kept() const {
    std::string text = read(sync::relayed_log_name(own.substr(0, own.size() - 6))).value_or("");
    return text.substr(text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1);
  }

  TestDevice device;
  std::filesystem::path root;
  std::string ds;
  std::string dir;
  std::string own;
};

// A log line whose stamp is `tag`, so the relayed log takes it.
inline std::string op(const std::string& tag) {
  return "{\"r\":\"" + tag + "\",\"f\":\"a\",\"v\":1,\"t\":\"" + tag + "\"}\n";
}

// Stamps of the lines of `text` that win their key: a line another line beats changes no read,
// and a device that relays the log need not hold it.
inline std::set<std::string> live_stamps(const std::string& text) {
  sync::ParsedLog parsed = sync::parse_log(text);
  std::set<std::string> live;
  for (std::size_t index : sync::split_live_superseded(parsed.records).live) {
    live.insert(parsed.records[index].t);
  }
  return live;
}

// The stamp of a whole log line, empty when it has none.
inline std::string stamp_of(const std::string& line) {
  sync::ParsedLog parsed = sync::parse_log(line + "\n");
  return parsed.records.size() == 1 ? parsed.records[0].t : std::string();
}

inline std::string counts(const Result<ghsync::HubSyncResult>& r) {
  if (!r) return "error " + command_error_text(r.error());
  return "up=" + std::to_string(r->up) + " down=" + std::to_string(r->down) +
         " files=" + std::to_string(r->files) + " retry=" + std::to_string(r->retry);
}

}  // namespace kvl::testing
