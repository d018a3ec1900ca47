#include "harness/server.h"

#include <chrono>
#include <future>
#include <iostream>
#include <thread>

#include "bridge/bridge_scripts.h"
#include "lib/embedded_assets.h"

namespace kvl::harness {
namespace {

using namespace std::chrono_literals;

constexpr const char* kText = "text/plain; charset=utf-8";
// A comment line on an idle event stream, so a page that went away is noticed and dropped.
constexpr auto kHeartbeat = 5s;

// Hands the dispatcher's one answer to the waiting HTTP thread.
class WaitingResponder : public Responder {
 public:
  void respond(Answer answer) override {
    std::call_once(answered_, [&] { promise_.set_value(std::move(answer)); });
  }
  Answer wait() { return future_.get(); }

 private:
  std::once_flag answered_;
  std::promise<Answer> promise_;
  std::future<Answer> future_ = promise_.get_future();
};

void send_answer(const Answer& answer, httplib::Response& res) {
  switch (answer.kind) {
    case Answer::Kind::Json: {
      std::string counts;
      for (auto [id, count] : answer.channels) {
        if (!counts.empty()) counts += ',';
        counts += std::to_string(id) + "=" + std::to_string(count);
      }
      if (!counts.empty()) res.set_header("X-Kvl-Channels", counts);
      res.set_content(answer.body, "application/json");
      break;
    }
    case Answer::Kind::Bytes:
      res.set_content(answer.body, "application/octet-stream");
      break;
    case Answer::Kind::Error:
      res.status = 422;
      res.set_content(answer.body, kText);
      break;
  }
}

void bad_request(httplib::Response& res, const std::string& text) {
  res.status = 400;
  res.set_content(text, kText);
}

// The request body as a JSON value; an empty body counts as {}.
std::optional<json> read_body(const httplib::Request& req, httplib::Response& res) {
  if (req.body.find_first_not_of(" \t\r\n") == std::string::npos) return json::object();
  try {
    return json::parse(req.body);
  } catch (const json::exception& e) {
    bad_request(res, std::string("malformed JSON body: ") + e.what());
    return std::nullopt;
  }
}

std::optional<json> read_object_body(const httplib::Request& req, httplib::Response& res) {
  auto body = read_body(req, res);
  if (body && !body->is_object()) {
    bad_request(res, "the body must be a JSON object of arguments");
    return std::nullopt;
  }
  return body;
}

}  // namespace

std::string inject_bridge(std::string_view html) {
  std::string script =
      std::string(bridge::k_bridge_core_js) + "\n" + bridge::k_harness_transport_js;
  // Keep the text from ending the <script> element early.
  for (auto at = script.find("</script"); at != std::string::npos;
       at = script.find("</script", at + 2)) {
    script.replace(at, 2, "<\\/");
  }
  std::string tag = "<script>\n" + script + "</script>\n";
  std::string out(html);
  auto head = out.find("<head>");
  out.insert(head == std::string::npos ? 0 : head + 6, "\n" + tag);
  return out;
}

Server::Server(Dispatcher& dispatcher, EventHub& hub, ShellStandIns& shell)
    : dispatcher_(dispatcher), hub_(hub), shell_(shell) {
  // Every open event stream and every waiting task command holds a thread.
  http_.new_task_queue = [] { return new httplib::ThreadPool(64); };
  http_.set_keep_alive_timeout(1);
  add_routes();
}

int Server::bind(int port) {
  if (port == 0) {
    port = http_.bind_to_any_port("127.0.0.1");
  } else if (!http_.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  origin_ = "http://127.0.0.1:" + std::to_string(port);
  return port;
}

bool Server::listen() {
  bool ok = http_.listen_after_bind();
  finished_ = true;
  return ok;
}

void Server::stop() {
  hub_.close();
  // httplib's stop() only acts on a running server; wait for listen() to have started.
  while (!http_.is_running() && !finished_) std::this_thread::sleep_for(5ms);
  http_.stop();
}

void Server::invoke(const httplib::Request& req, httplib::Response& res) {
  std::string name = req.matches[1];
  auto args = read_object_body(req, res);
  if (!args) return;
  auto responder = std::make_shared<WaitingResponder>();
  bool handled;
  {
    std::lock_guard lock(dispatch_mutex_);
    handled = dispatcher_.invoke(name, *args, responder);
  }
  send_answer(handled ? responder->wait() : Answer::error(unknown_command_text(name)), res);
}

void Server::add_routes() {
  // Only our own page (and tools that send no Origin, such as curl) may run commands: another
  // site open in the same browser must not reach them.
  http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.has_header("Origin") &&
        req.get_header_value("Origin") != origin_) {
      res.status = 403;
      res.set_content("requests from another origin are refused", kText);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  http_.Post(R"(/invoke/(.+))",
             [this](const httplib::Request& req, httplib::Response& res) { invoke(req, res); });

  http_.Post(R"(/shell/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    auto args = read_object_body(req, res);
    if (args) send_answer(shell_.call(std::string(req.matches[1]), *args), res);
  });

  http_.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
    // Subscribed before the headers go out: once the page sees the stream open, nothing
    // sent for its requests can be missed; a reconnecting stream gets what it missed.
    std::optional<uint64_t> last_seen;
    std::string last = req.get_header_value("Last-Event-ID");
    if (!last.empty() && last.size() <= 19 &&
        last.find_first_not_of("0123456789") == std::string::npos) {
      last_seen = std::stoull(last);
    }
    auto client = hub_.subscribe(last_seen);
    res.set_header("Cache-Control", "no-store");
    auto idle = std::make_shared<std::chrono::steady_clock::duration>(0s);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, client, idle](size_t, httplib::DataSink& sink) {
          auto messages = hub_.next(*client, 250ms);
          if (!messages) {
            sink.done();
            return true;
          }
          if (messages->empty()) {
            *idle += 250ms;
            if (*idle < kHeartbeat) return true;
            *idle = 0s;
            return sink.write(":\n\n", 3);
          }
          *idle = 0s;
          for (const EventHub::Message& message : *messages) {
            std::string event =
                "id: " + std::to_string(message.id) + "\ndata: " + message.text + "\n\n";
            if (!sink.write(event.data(), event.size())) return false;
          }
          return true;
        },
        [this, client](bool) { hub_.unsubscribe(client); });
  });

  http_.Post("/test/dialog-answers", [this](const httplib::Request& req, httplib::Response& res) {
    auto answers = read_body(req, res);
    if (!answers) return;
    if (!answers->is_array()) return bad_request(res, "the body must be a JSON array of answers");
    shell_.add_dialog_answers(*answers);
    res.set_content("null", "application/json");
  });
  http_.Get("/test/opened-urls", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(dump_json(shell_.opened_urls()), "application/json");
  });
  http_.Get("/test/clipboard", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(dump_json(shell_.clipboard()), "application/json");
  });
  // Sends a native event to every open page, as a native feature would.
  http_.Post("/test/event", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = read_object_body(req, res);
    if (!body) return;
    auto event = body->find("event");
    if (event == body->end() || !event->is_string()) {
      return bad_request(res, "`event` must be a string");
    }
    hub_.emit_event(event->get<std::string>(), body->value("payload", json(nullptr)));
    res.set_content("null", "application/json");
  });

  // The interface's own files; the bridge goes into index.html only.
  http_.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
    auto file = find_page_file(req.path);
    if (!file) {
      res.status = 404;
      res.set_content("not found: " + req.path, kText);
      return;
    }
    bool index = req.path == "/" || req.path == "/index.html";
    res.set_header("Cache-Control", "no-store");
    res.set_content(index ? inject_bridge(file->content) : file->content, file->mime_type);
  });
}

}  // namespace kvl::harness
