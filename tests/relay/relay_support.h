#pragma once
// Small pieces the relay tests share: a throwaway folder, log lines and a session that talks
// to a fake relay.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "relay/session.h"

namespace kvl::relay {
inline void PrintTo(const RelayState& s, std::ostream* os) {
  *os << relay_state_text(s);
}
}  // namespace kvl::relay

namespace kvl::relay::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = std::filesystem::temp_directory_path() / "kvl-relay-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A stamp that sorts by `n` (milliseconds after a fixed moment).
inline std::string stamp(int n, std::string_view dev) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "2024-05-01T%02d:%02d:%02d.%03dZ/0000/", 9 + n / 3600000,
                (n / 60000) % 60, (n / 1000) % 60, n % 1000);
  return buf + std::string(dev);
}

// A field line as the store writes it.
inline std::string record(std::string_view key, std::string_view value_json, std::string_view t) {
  return "{\"r\":\"" + std::string(key) + "\",\"f\":\"name\",\"v\":" + std::string(value_json) +
         ",\"t\":\"" + std::string(t) + "\"}";
}

inline std::string header(std::string_view dev) {
  return "{\"tavro\":\"log\",\"v\":1,\"ds\":\"kvl.library\",\"dev\":\"" + std::string(dev) + "\"}";
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A session of device `dev` on the library's dataset under `dir`, talking to `base_url`.
inline RelaySession test_session(const std::filesystem::path& dir, std::string base_url,
                                 std::string dev = "dev-a") {
  RelaySession s;
  s.base_url = std::move(base_url);
  s.device_id = std::move(dev);
  s.dotted_ds = "kvl.library";
  s.root = dir / "root";
  s.log_dir = s.root / "apps" / "kvl" / "library" / "log";
  s.state_path = dir / "data" / relay_state_file_name(s.base_url, "apps/kvl/library", s.root);
  return s;
}

inline std::filesystem::path log_path(const RelaySession& s, std::string_view dev) {
  return s.log_dir / (std::string(dev) + ".jsonl");
}

// Where the session's device keeps the lines it received for other devices.
inline std::filesystem::path relayed_path(const RelaySession& s) {
  return s.log_dir / (s.device_id + ".relayed.jsonl");
}

}  // namespace kvl::relay::testing
