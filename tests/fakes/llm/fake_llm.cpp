/*
 * Serves scripted chat-completion replies chosen by the request's model, plus control routes that
 * let a test open, close or step a shared gate that some streams pause at. chat parses the body
 * and answers errors and non-stream requests at once. Otherwise it builds a list of Steps, and a
 * chunked provider writes one Step per call. Gated steps block in wait_at_gate on the condition
 * variable that open_gate, step_gate and stop signal. Every route is registered through
 * RecordingServer, so each request is logged before its handler runs.
 */
#include "fakes/llm/fake_llm.h"

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

namespace kvl::fakes {
namespace {

using nlohmann::json;

// Builds one server-sent event whose only choice carries a delta with `field` set to `text`, ended
// by the blank line that separates events.
std::string delta_event(const std::string& field, const std::string& text) {
  json event = {{"choices", json::array({{{"delta", {{field, text}}}}})}};
  return "data: " + event.dump() + "\n\n";
}

// A whole non-stream reply; reasoning_content is added only when non-empty, so plain models send
// just role and content.
std::string message_reply(const std::string& content, const std::string& reasoning = "") {
  json message = {{"role", "assistant"}, {"content", content}};
  if (!reasoning.empty()) message["reasoning_content"] = reasoning;
  return json{{"choices", json::array({{{"message", message}}})}}.dump();
}

// The text of the last user turn: what "echo" answers.
std::string last_user_text(const json& body) {
  // Keeps overwriting, so the last user message with string content wins; a missing or malformed
  // messages array, or no user turn, gives an empty string.
  std::string text;
  if (body.is_object() && body.contains("messages") && body["messages"].is_array()) {
    for (const json& m : body["messages"]) {
      if (m.is_object() && m.value("role", "") == "user" && m.contains("content") &&
          m["content"].is_string()) {
        text = m["content"].get<std::string>();
      }
    }
  }
  return text;
}

// Splits at byte positions but never inside a UTF-8 character.
std::vector<std::string> three_pieces(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (int k = 1; k <= 3; ++k) {
    // Cuts fall at a third and two thirds of the byte length and move forward past continuation
    // bytes (10xxxxxx). Six ASCII bytes cut at 2 and 4 into three two-byte pieces. Two three-byte
    // characters move the cut at 2 to 3 and the cut at 4 to 6, so only two pieces come out. Empty
    // text gives none.
    size_t end = k == 3 ? text.size() : text.size() * k / 3;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    // A piece is pushed only when its cut moved past the previous one, so no empty delta is ever
    // sent.
    if (end > start) out.push_back(text.substr(start, end - start));
    start = std::max(start, end);
  }
  return out;
}

// One write of a stream: the bytes go out as given after delay_ms of sleep, and a gated step first
// waits at the gate.
struct Step {
  std::string bytes;
  int delay_ms = 0;
  bool gate = false;  // wait at the gate before writing
};

}  // namespace

FakeLlm::FakeLlm() {
  server_.post(R"((/192\.168\.[0-9.]+)?/v1/chat/completions)",
               [this](const httplib::Request& req, httplib::Response& res) { chat(req, res); });
  server_.get(R"((/192\.168\.[0-9.]+)?/v1/models)",
              [](const httplib::Request&, httplib::Response& res) {
                json list = json::array();
                // Lists model ids for clients that probe the service; chat itself accepts any
                // model name.
                for (const char* id : {"slow", "echo", "reasoning", "json", "gated", "echo"}) {
                  list.push_back({{"id", id}, {"object", "model"}});
                }
                res.set_content(json{{"data", list}}.dump(), "application/json");
              });
  server_.post("/control/gate", [this](const httplib::Request& req, httplib::Response& res) {
    // Any body other than "open" or "step", an empty one included, closes the gate.
    if (req.body == "open") {
      open_gate();
    } else if (req.body == "step") {
      step_gate();
    } else {
      close_gate();
    }
    res.set_content("ok", "text/plain");
  });
  // Registered last: any other path is a recorded 404, as a real service answers it.
  auto not_found = [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(R"({"error":{"message":"no such route"}})", "application/json");
  };
  server_.get("/control/waiting", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::to_string(waiting_at_gate()), "text/plain");
  });
  // The chat requests served so far, for tests that check what was asked.
  server_.get("/__requests", [this](const httplib::Request&, httplib::Response& res) {
    // This route is recorded like any other, so the log is filtered to chat-completion paths to
    // keep its own requests and control calls out of the answer.
    json log = json::array();
    for (const auto& r : server_.requests()) {
      if (r.path.ends_with("/chat/completions")) log.push_back({{"path", r.path}, {"body", r.body}});
    }
    res.set_content(log.dump(), "application/json");
  });
  // The catch-all patterns match every path, so they must follow the specific routes, which
  // httplib tries in registration order.
  server_.get(".*", not_found);
  server_.post(".*", not_found);
}

FakeLlm::~FakeLlm() {
  stop();
}

bool FakeLlm::start(int port) {
  return server_.start(port);
}

void FakeLlm::stop() {
  {
    std::lock_guard lock(mutex_);
    // stopping_ makes every stream waiting at the gate give up at once instead of waiting out its
    // 60 s.
    stopping_ = true;
  }
  gate_changed_.notify_all();
  server_.stop();
}

void FakeLlm::open_gate() {
  {
    std::lock_guard lock(mutex_);
    gate_open_ = true;
  }
  gate_changed_.notify_all();
}

void FakeLlm::step_gate() {
  {
    std::lock_guard lock(mutex_);
    ++gate_steps_;
  }
  gate_changed_.notify_all();
}

void FakeLlm::close_gate() {
  // No notify: closing releases nobody, and waiters only recheck the predicate when woken.
  std::lock_guard lock(mutex_);
  gate_open_ = false;
}

int FakeLlm::waiting_at_gate() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

bool FakeLlm::wait_at_gate() {
  std::unique_lock lock(mutex_);
  ++waiting_;
  // The step count is read on arrival, so only step_gate calls made while this stream waits let it
  // go; a step taken before it arrived does not.
  const unsigned steps = gate_steps_;
  bool open = gate_changed_.wait_for(lock, std::chrono::seconds(60), [this, steps] {
    return gate_open_ || stopping_ || gate_steps_ != steps;
  });
  --waiting_;
  // True lets the stream write its step; false, on timeout or stop, makes the provider return
  // false and break the stream off.
  return open && !stopping_;
}

void FakeLlm::chat(const httplib::Request& req, httplib::Response& res) {
  // Parsing without exceptions yields a discarded value on bad JSON, which is not an object, so
  // such a body is treated as a non-stream echo request with empty text.
  json body = json::parse(req.body, nullptr, false);
  std::string model = body.is_object() && body.contains("model") && body["model"].is_string()
                          ? body["model"].get<std::string>()
                          : "";
  bool stream = body.is_object() && body.value("stream", false);
  // Set before the error branches, so 401 and 500 answers carry it too; a missing model is named
  // echo.
  res.set_header("x-routed-via", "fake-llm/" + (model.empty() ? std::string("echo") : model));

  if (model == "unauthorized") {
    res.status = 401;
    res.set_content(R"({"error":{"message":"Invalid API key"}})", "application/json");
    return;
  }
  if (model == "broken") {
    res.status = 500;
    res.set_content("upstream exploded", "text/plain");
    return;
  }
  // The json model answers this way even when a stream was asked for. Other models on a non-stream
  // request get the echo text, except reasoning, whose content is empty and whose reasoning is
  // fixed.
  if (model == "json" || !stream) {
    std::string answer = model == "json" ? "  JSON answer\n" : last_user_text(body);
    if (model == "reasoning") {
      res.set_content(message_reply("", "생각 중"), "application/json");
    } else {
      res.set_content(message_reply(answer), "application/json");
    }
    return;
  }

  // The steps are shared so the provider lambda, which httplib keeps after chat returns, still
  // owns them.
  auto steps = std::make_shared<std::vector<Step>>();
  auto add = [&](std::string bytes, int delay_ms = 0, bool gate = false) {
    steps->push_back({std::move(bytes), delay_ms, gate});
  };
  if (model == "reasoning") {
    // An SSE comment line first, which carries no event.
    add(": keep-alive comment\n\n");
    add(delta_event("reasoning_content", "먼저 "));
    add(delta_event("reasoning_content", "생각합니다"));
    add(delta_event("content", "답은 "));
    add(delta_event("content", "42"));
  } else if (model == "midstream-error") {
    add(delta_event("content", "하나 "));
    add(delta_event("content", "둘 "));
    add(R"(data: {"error":{"message":"overloaded"}})"
        "\n\n");
  } else if (model == "slow") {
    for (int i = 1; i <= 20; ++i) add(delta_event("content", std::to_string(i) + " "), 100);
  } else if (model == "chatty") {
    for (int i = 0; i < kChattyPieces; ++i) {
      // Every tenth piece sleeps 5 ms: 20,000 / 10 × 5 ms gives about 10 s of stream.
      add(delta_event("content", kChattyFragments[i % std::size(kChattyFragments)]), i % 10 == 9 ? 5 : 0);
    }
  } else if (model == "gated") {
    add(delta_event("content", "before "));
    add(delta_event("content", "after"), 0, true);
  } else if (model == "stepped") {
    add(delta_event("content", "before "), 0, true);
    add(delta_event("content", "after"), 0, true);
  } else {
    for (auto& piece : three_pieces(last_user_text(body))) add(delta_event("content", piece));
  }
  // Every script, midstream-error included, ends with [DONE].
  add("data: [DONE]\n\n");

  res.set_chunked_content_provider(
      "text/event-stream",
      [this, steps, next = size_t{0}](size_t, httplib::DataSink& sink) mutable {
        // httplib calls this repeatedly; each call writes one step, `next` lives in the mutable
        // lambda, and the call after the last step ends the chunked body.
        if (next == steps->size()) {
          sink.done();
          return true;
        }
        const Step& step = (*steps)[next++];
        if (step.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(step.delay_ms));
        // Returning false aborts the response, so the client sees the stream cut without [DONE].
        if (step.gate && !wait_at_gate()) return false;
        return sink.write(step.bytes.data(), step.bytes.size());
      });
}

}  // namespace kvl::fakes
