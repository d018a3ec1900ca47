// A fake of the local gateway on 127.0.0.1: its admin routes under "/api/" with a desktop
// session that can be refused, an OpenAI-style chat under "/v1/" whose replies carry
// "x-routed-via", failures per route, and the shared request log ("/__requests").
//
// Control for programs that cannot reach the object: POST "/__control" with any of
//   {"session": false, "fail": {"GET /api/keys": 500}, "rejectKeys": ["groq"],
//    "keys": [{"platform": "google", "enabled": true}], "models": [...]}
// and POST "/__quit" ends the program.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/recording_server.h"

namespace kvl::fakes {

class FakeFreellmapi {
 public:
  static constexpr const char* kToken = "desk-session-1";
  static constexpr const char* kApiKey = "freellmapi-unified-0001";

  FakeFreellmapi();
  ~FakeFreellmapi();

  bool start(int port = 0);
  void stop();
  std::string url() const { return server_.url(); }
  int port() const { return server_.port(); }

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  void clear_requests() { server_.clear_requests(); }

  // Whole answers of the state, for tests that set it up.
  void set_session(bool granted);
  void set_api_key(std::string key);
  void fail(const std::string& route, int status, std::string body = {});  // "GET /api/keys"
  void reject_key(const std::string& platform);
  void set_keys(nlohmann::json keys);          // entries {platform, enabled, ...}
  void set_profiles(nlohmann::json profiles);  // entries {id, name}
  void set_profile_models(long long id, nlohmann::json models);
  void set_models(nlohmann::json models);         // "/api/models"
  void set_create_answer(nlohmann::json answer);  // replaces POST /api/profiles's answer

  nlohmann::json keys() const;
  nlohmann::json profile_models(long long id) const;

  // Writes "config.json" with this port into `appdata`/FreeLLMAPI.
  bool write_config(const std::filesystem::path& appdata) const;

  // Time of the last request, for the program's idle exit.
  std::chrono::steady_clock::time_point last_seen() const;
  bool quit_requested() const { return quit_; }

 private:
  void routes();
  bool authorised(const httplib::Request& req, httplib::Response& res) const;
  bool failing(const httplib::Request& req, httplib::Response& res) const;
  void touch();

  RecordingServer server_;
  mutable std::mutex mutex_;
  bool session_ = true;
  std::string api_key_ = kApiKey;
  std::map<std::string, std::pair<int, std::string>> failures_;
  std::set<std::string> rejected_;
  nlohmann::json keys_ = nlohmann::json::array();
  nlohmann::json profiles_ = nlohmann::json::array();
  std::map<long long, nlohmann::json> profile_models_;
  nlohmann::json models_ = nlohmann::json::array();
  std::optional<nlohmann::json> create_answer_;
  long long next_profile_id_ = 100;
  long long next_key_id_ = 1000;
  std::chrono::steady_clock::time_point last_seen_;
  std::atomic<bool> quit_{false};
};

}  // namespace kvl::fakes
