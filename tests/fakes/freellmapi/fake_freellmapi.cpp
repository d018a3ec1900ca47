/*
 * Fakes a gateway with an admin API and an OpenAI-style chat interface over a RecordingServer.
 * Admin routes under /api need the bearer token that POST /api/auth/desktop-session hands out
 * while the session is granted, and /v1/chat/completions checks a separate API key. Every route
 * wrapped by guarded updates last_seen_, then applies scripted failures, then checks the token.
 * Keys, profiles, models and failures are shared state under mutex_, set by the test methods or by
 * POST /__control; /__requests, /__control and /__quit sit outside the wrapper.
 */
#include "fakes/freellmapi/fake_freellmapi.h"

#include <fstream>

namespace kvl::fakes {
namespace {

using nlohmann::json;

// The status defaults to 200; callers pass 401, 403, 400 or 201 for other outcomes.
void send_json(httplib::Response& res, const json& value, int status = 200) {
  res.status = status;
  res.set_content(value.dump(), "application/json");
}

// Builds {"error":{"message":...}}, the shape of the JSON errors here.
json error_body(const std::string& message) {
  return {{"error", {{"message", message}}}};
}

// Never throws. A malformed body becomes a discarded value, so later is_object() checks fail.
json body_of(const httplib::Request& req) {
  return json::parse(req.body, nullptr, false);
}

}  // namespace

// Idle time counts from construction until the first request. Routes are registered here, before
// start.
FakeFreellmapi::FakeFreellmapi() : last_seen_(std::chrono::steady_clock::now()) {
  routes();
}

FakeFreellmapi::~FakeFreellmapi() {
  // Stops the server before the members are destroyed, since the handlers capture this.
  stop();
}

bool FakeFreellmapi::start(int port) {
  return server_.start(port);
}

void FakeFreellmapi::stop() {
  server_.stop();
}

// Called by every guarded request, including ones answered with a scripted failure or a 401.
void FakeFreellmapi::touch() {
  std::lock_guard lock(mutex_);
  last_seen_ = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::time_point FakeFreellmapi::last_seen() const {
  std::lock_guard lock(mutex_);
  return last_seen_;
}

void FakeFreellmapi::set_session(bool granted) {
  std::lock_guard lock(mutex_);
  session_ = granted;
}
void FakeFreellmapi::set_api_key(std::string key) {
  std::lock_guard lock(mutex_);
  api_key_ = std::move(key);
}
void FakeFreellmapi::fail(const std::string& route, int status, std::string body) {
  std::lock_guard lock(mutex_);
  // One entry per route pattern; setting the same pattern again replaces its status and body.
  failures_[route] = {status, std::move(body)};
}
void FakeFreellmapi::reject_key(const std::string& platform) {
  std::lock_guard lock(mutex_);
  rejected_.insert(platform);
}
void FakeFreellmapi::set_keys(json keys) {
  std::lock_guard lock(mutex_);
  keys_ = std::move(keys);
}
void FakeFreellmapi::set_profiles(json profiles) {
  std::lock_guard lock(mutex_);
  profiles_ = std::move(profiles);
}
void FakeFreellmapi::set_profile_models(long long id, json models) {
  std::lock_guard lock(mutex_);
  profile_models_[id] = std::move(models);
}
void FakeFreellmapi::set_models(json models) {
  std::lock_guard lock(mutex_);
  models_ = std::move(models);
}
void FakeFreellmapi::set_create_answer(json answer) {
  std::lock_guard lock(mutex_);
  create_answer_ = std::move(answer);
}
json FakeFreellmapi::keys() const {
  std::lock_guard lock(mutex_);
  return keys_;
}
json FakeFreellmapi::profile_models(long long id) const {
  std::lock_guard lock(mutex_);
  auto it = profile_models_.find(id);
  // An id that was never set answers an empty array rather than null.
  return it == profile_models_.end() ? json::array() : it->second;
}

bool FakeFreellmapi::write_config(const std::filesystem::path& appdata) const {
  std::error_code ec;
  std::filesystem::create_directories(appdata / "FreeLLMAPI", ec);
  std::ofstream out(appdata / "FreeLLMAPI" / "config.json");
  out << json{{"port", port()}, {"host", "127.0.0.1"}}.dump();
  return static_cast<bool>(out);
}

bool FakeFreellmapi::failing(const httplib::Request& req, httplib::Response& res) const {
  std::string route = req.method + " " + req.path;
  std::lock_guard lock(mutex_);
  for (const auto& [pattern, failure] : failures_) {
    bool match = pattern == route || (pattern.ends_with("*") &&
                                      route.starts_with(pattern.substr(0, pattern.size() - 1)));
    if (!match) continue;
    // The first match in failures_'s iteration order decides the answer.
    res.status = failure.first;
    // An empty body gives a JSON error; any other body is sent as plain text.
    if (failure.second.empty()) {
      res.set_content(error_body("failing on purpose").dump(), "application/json");
    } else {
      res.set_content(failure.second, "text/plain");
    }
    return true;
  }
  return false;
}

bool FakeFreellmapi::authorised(const httplib::Request& req, httplib::Response& res) const {
  // Only the exact header "Bearer " + kToken passes; anything else, including no header at all,
  // gets a 401.
  if (req.get_header_value("Authorization") == std::string("Bearer ") + kToken) return true;
  send_json(res, error_body("invalid token"), 401);
  return false;
}

void FakeFreellmapi::routes() {
  // Every route first notes the time (idle exit) and the scripted failures.
  auto guarded = [this](bool needs_token, auto handler) {
    return [this, needs_token, handler](const httplib::Request& req, httplib::Response& res) {
      touch();
      if (failing(req, res)) return;
      if (needs_token && !authorised(req, res)) return;
      handler(req, res);
    };
  };

  server_.get("/api/ping", guarded(false, [](const httplib::Request&, httplib::Response& res) {
                send_json(res, {{"status", "ok"}});
              }));
  server_.post("/api/auth/desktop-session",
               guarded(false, [this](const httplib::Request&, httplib::Response& res) {
                 std::lock_guard lock(mutex_);
                 // With the session off, the client gets a 403 and no token.
                 if (session_) {
                   send_json(res, {{"token", kToken}});
                 } else {
                   send_json(res, error_body("desktop sessions are off"), 403);
                 }
               }));
  server_.get("/api/settings/api-key",
              guarded(true, [this](const httplib::Request&, httplib::Response& res) {
                std::lock_guard lock(mutex_);
                send_json(res, {{"apiKey", api_key_}});
              }));
  server_.get("/api/keys", guarded(true, [this](const httplib::Request&, httplib::Response& res) {
                std::lock_guard lock(mutex_);
                json listed = json::array();
                for (const auto& k : keys_) {
                  json entry = k;
                  // Entries that are not objects are listed as given.
                  if (entry.is_object()) entry.erase("key");  // the gateway never hands keys back
                  listed.push_back(entry);
                }
                send_json(res, listed);
              }));
  server_.post("/api/keys",
               guarded(true, [this](const httplib::Request& req, httplib::Response& res) {
                 json body = body_of(req);
                 std::lock_guard lock(mutex_);
                 // body.is_object() is tested first, so operator[] only runs on an object.
                 std::string platform = body.is_object() && body["platform"].is_string()
                                            ? body["platform"].get<std::string>()
                                            : "";
                 // An empty or missing platform, or one passed to reject_key, gives a 400 and
                 // stores nothing.
                 if (platform.empty() || rejected_.count(platform)) {
                   send_json(res, error_body("key rejected"), 400);
                   return;
                 }
                 if (!keys_.is_array()) keys_ = json::array();
                 // Ids come from next_key_id_ and rise by one per accepted key. The key and label
                 // are stored, but GET /api/keys drops the key.
                 json entry = {{"id", next_key_id_++}, {"platform", platform}, {"enabled", true}};
                 if (body.contains("key")) entry["key"] = body["key"];
                 if (body.contains("label")) entry["label"] = body["label"];
                 keys_.push_back(entry);
                 send_json(res, {{"id", entry["id"]}}, 201);
               }));
  server_.get("/api/profiles",
              guarded(true, [this](const httplib::Request&, httplib::Response& res) {
                std::lock_guard lock(mutex_);
                send_json(res, profiles_);
              }));
  server_.post("/api/profiles",
               guarded(true, [this](const httplib::Request& req, httplib::Response& res) {
                 json body = body_of(req);
                 std::lock_guard lock(mutex_);
                 // When create_answer_ is set, it is returned on every create and the profile list
                 // stays unchanged.
                 if (create_answer_) {
                   send_json(res, *create_answer_, 201);
                   return;
                 }
                 long long id = next_profile_id_++;
                 if (!profiles_.is_array()) profiles_ = json::array();
                 profiles_.push_back({{"id", id}, {"name", body.value("name", "")}});
                 send_json(res, {{"id", id}}, 201);
               }));
  server_.get(R"(/api/profiles/(-?\d+)/models)",
              guarded(true, [this](const httplib::Request& req, httplib::Response& res) {
                // profile_models takes the lock itself, so this handler holds none. An unknown id
                // lists [].
                send_json(res, profile_models(std::stoll(req.matches[1].str())));
              }));
  server_.put(R"(/api/profiles/(-?\d+)/reorder)",
              guarded(true, [this](const httplib::Request& req, httplib::Response& res) {
                // The body replaces the stored list for that id whatever its shape, so the next
                // GET of that profile's models returns it.
                set_profile_models(std::stoll(req.matches[1].str()), body_of(req));
                send_json(res, {{"ok", true}});
              }));
  server_.get("/api/models", guarded(true, [this](const httplib::Request&, httplib::Response& res) {
                std::lock_guard lock(mutex_);
                send_json(res, models_);
              }));

  // The chat interface, keyed by the unified key, as clients of the gateway see it.
  server_.get("/v1/models", guarded(false, [](const httplib::Request&, httplib::Response& res) {
                // A fixed list that needs no token and no API key.
                json data = json::array();
                data.push_back({{"id", "auto"}});
                data.push_back({{"id", "auto:tavro-translate"}});
                send_json(res, json{{"data", data}});
              }));
  server_.post("/v1/chat/completions",
               guarded(false, [this](const httplib::Request& req, httplib::Response& res) {
                 {
                   std::lock_guard lock(mutex_);
                   // Checked under the lock in its own block, which releases the lock before the
                   // body is parsed.
                   if (req.get_header_value("Authorization") != "Bearer " + api_key_) {
                     send_json(res, error_body("invalid api key"), 401);
                     return;
                   }
                 }
                 json body = body_of(req);
                 std::string prompt;
                 if (body.is_object() && body["messages"].is_array() && !body["messages"].empty()) {
                   // The prompt is the last message's content. No messages, or a missing content,
                   // leave it empty.
                   prompt = body["messages"].back().value("content", "");
                 }
                 res.set_header("x-routed-via", "kilo/nemotron-3-ultra");
                 auto reply = [&prompt](const char* member) {
                   json choice;
                   // The reply echoes the prompt after a fixed prefix; for example, content "hi"
                   // gives that prefix followed by "hi".
                   choice[member]["content"] = "게이트웨이: " + prompt;
                   return json{{"choices", json::array({choice})}};
                 };
                 // With "stream": true, the same text goes out as one server-sent event under
                 // "delta", followed by "data: [DONE]". Otherwise it goes out as one JSON choice
                 // under "message".
                 if (body.is_object() && body.value("stream", false)) {
                   res.set_content("data: " + reply("delta").dump() + "\n\ndata: [DONE]\n\n",
                                   "text/event-stream");
                 } else {
                   send_json(res, reply("message"));
                 }
               }));

  server_.get("/__requests", [this](const httplib::Request&, httplib::Response& res) {
    json log = json::array();
    // Not guarded, so reading the log neither refreshes last_seen_ nor meets scripted failures.
    for (const auto& r : server_.requests()) {
      log.push_back({{"method", r.method}, {"path", r.path}, {"body", r.body}});
    }
    send_json(res, log);
  });
  server_.post("/__control", [this](const httplib::Request& req, httplib::Response& res) {
    json body = body_of(req);
    if (!body.is_object()) {
      send_json(res, error_body("bad control"), 400);
      return;
    }
    if (body.contains("session")) set_session(body["session"].get<bool>());
    if (body.contains("keys")) set_keys(body["keys"]);
    if (body.contains("models")) set_models(body["models"]);
    if (body.contains("rejectKeys")) {
      for (const auto& p : body["rejectKeys"]) reject_key(p.get<std::string>());
    }
    if (body.contains("fail")) {
      for (const auto& [route, status] : body["fail"].items()) fail(route, status.get<int>());
    }
    send_json(res, {{"ok", true}});
  });
  server_.post("/__quit", [this](const httplib::Request&, httplib::Response& res) {
    // Only sets the flag and answers; the server keeps running until stop().
    quit_ = true;
    send_json(res, {{"ok", true}});
  });
}

}  // namespace kvl::fakes
