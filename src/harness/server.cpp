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
// Every stream holds a server thread; the rest stay free for commands.
constexpr int kHttpThreads = 64;
constexpr int kMaxEventStreams = 16;

// Whether an Accept-Encoding header admits Brotli ("br", not "br;q=0").
bool accepts_brotli(std::string_view header) {
  while (!header.empty()) {
    auto comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    std::string_view name = item.substr(0, item.find(';'));
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name != "br") continue;
    auto q = item.find("q=");
    if (q == std::string_view::npos) return true;
    std::string_view weight = item.substr(q + 2);
    return weight.find_first_not_of("0. ") != std::string_view::npos;
  }
  return false;
}

// Bytes sent as they are: httplib compresses a plain body again on every request.
void send_unchanged(httplib::Response& res, std::shared_ptr<const std::string> body,
                    const std::string& mime_type) {
  std::size_t size = body->size();
  res.set_content_provider(size, mime_type,
                           [body](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(body->data() + offset, length);
                           });
}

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
  std::string counts;
  for (auto [id, count] : answer.channels) {
    if (!counts.empty()) counts += ',';
    counts += std::to_string(id) + "=" + std::to_string(count);
  }
  if (!counts.empty() && answer.kind != Answer::Kind::Bytes) res.set_header("X-Kvl-Channels", counts);
  switch (answer.kind) {
    case Answer::Kind::Json:
      res.set_content(answer.body, "application/json");
      break;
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

// A request's body read as JSON, with the memory its tree holds until the request is served.
struct Body {
  json value;
  std::shared_ptr<RequestTreePool::Lease> room;
};

// The request body as a JSON value; an empty body counts as {}.
std::optional<Body> read_body(const httplib::Request& req, httplib::Response& res) {
  if (req.body.find_first_not_of(" \t\r\n") == std::string::npos) return Body{json::object(), {}};
  RequestJson body = read_page_request(req.body);
  if (body.too_large) {
    res.status = 413;
    res.set_content(body.problem, kText);
    return std::nullopt;
  }
  if (!body.value) {
    bad_request(res, "malformed JSON body: " + body.problem);
    return std::nullopt;
  }
  return Body{std::move(*body.value), std::move(body.room)};
}

std::optional<Body> read_object_body(const httplib::Request& req, httplib::Response& res) {
  auto body = read_body(req, res);
  if (body && !body->value.is_object()) {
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
  http_.new_task_queue = [] { return new httplib::ThreadPool(kHttpThreads); };
  http_.set_keep_alive_timeout(1);
  add_routes();
  // As large a request as the window's bridge takes, whatever the library's own default.
  http_.set_payload_max_length(kMaxRequestBytes);
}

int Server::bind(int port) {
  if (port == 0) {
    port = http_.bind_to_any_port("127.0.0.1");
  } else if (!http_.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  host_ = "127.0.0.1:" + std::to_string(port);
  origin_ = "http://" + host_;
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
    handled = dispatcher_.invoke(name, std::move(args->value), responder);
  }
  send_answer(handled ? responder->wait() : Answer::error(unknown_command_text(name)), res);
}

void Server::add_routes() {
  // Only our own page (and tools that send no Origin, such as curl) may reach any route:
  // another site open in the same browser must not, nor a page on a name that was rebound to
  // 127.0.0.1 (it sends its own name as Host and, for a plain GET, no Origin).
  http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Host") != host_) {
      res.status = 403;
      res.set_content("requests for another host are refused", kText);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin") && req.get_header_value("Origin") != origin_) {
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
    if (args) send_answer(shell_.call(std::string(req.matches[1]), args->value), res);
  });

  http_.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
    if (open_streams_.fetch_add(1) >= kMaxEventStreams) {
      open_streams_.fetch_sub(1);
      res.status = 503;
      res.set_content("too many open event streams", kText);
      return;
    }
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
        [this, client](bool) {
          hub_.unsubscribe(client);
          open_streams_.fetch_sub(1);
        });
  });

  http_.Post("/test/dialog-answers", [this](const httplib::Request& req, httplib::Response& res) {
    auto answers = read_body(req, res);
    if (!answers) return;
    if (!answers->value.is_array()) {
      return bad_request(res, "the body must be a JSON array of answers");
    }
    shell_.add_dialog_answers(std::move(answers->value));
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
    json& fields = body->value;
    auto event = fields.find("event");
    if (event == fields.end() || !event->is_string()) {
      return bad_request(res, "`event` must be a string");
    }
    auto payload = fields.find("payload");
    hub_.emit_event(event->get<std::string>(),
                    payload != fields.end() ? std::move(*payload) : json(nullptr));
    res.set_content("null", "application/json");
  });

  // The interface's own files; the bridge goes into index.html only.
  http_.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
    const EmbeddedAsset* asset = find_embedded_asset(req.path);
    if (asset == nullptr) {
      res.status = 404;
      res.set_content("not found: " + req.path, kText);
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("Vary", "Accept-Encoding");
    std::string mime_type = mime_type_for(asset->path);
    if (std::string_view(asset->path) != "/index.html" &&
        accepts_brotli(req.get_header_value("Accept-Encoding"))) {
      res.set_header("Content-Encoding", "br");
      send_unchanged(res,
                     std::make_shared<const std::string>(reinterpret_cast<const char*>(asset->data),
                                                         asset->size),
                     mime_type);
      return;
    }
    auto file = find_page_file(asset->path);
    if (!file) {
      res.status = 500;
      res.set_content("cannot unpack " + std::string(asset->path), kText);
      return;
    }
    bool index = std::string_view(asset->path) == "/index.html";
    send_unchanged(res,
                   std::make_shared<const std::string>(index ? inject_bridge(file->content)
                                                             : std::move(file->content)),
                   mime_type);
  });
}

}  // namespace kvl::harness
