// A cpp-httplib server on 127.0.0.1 that records every request it serves, with the request
// headers in the order they arrived on the wire (httplib itself keeps them sorted by name).
// What the scripted fakes share lives here too: canned replies (delayed or held), scripts of
// replies per route, and the request log route "/__requests" for the browser tests.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kvl::fakes {

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query, as sent (not decoded)
  std::string query;  // the raw text after "?", "" when there is none
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;      // as httplib hands it over (a gzip body arrives decoded)
  std::string raw_body;  // the bytes after the head, as sent
  int client_port = 0;  // the connection's port on the client's side

  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
  // "path?query" as sent.
  std::string target() const { return query.empty() ? path : path + "?" + query; }
};

// One canned answer of a fake.
struct Reply {
  int status = 200;
  std::string body = {};
  int delay_ms = 0;   // waited before answering
  bool hold = false;  // answers only once the server is released or stops
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers = {};

  static Reply json(int status, std::string body) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static Reply text(int status, std::string body, std::string type = "text/html; charset=utf-8") {
    Reply r = json(status, std::move(body));
    r.content_type = std::move(type);
    return r;
  }
  // Accepts the request and holds it until the server stops.
  static Reply hang() {
    Reply r = json(503, "");
    r.hold = true;
    return r;
  }
};

class RecordingServer {
 public:
  RecordingServer();
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  // Handlers are recorded before they run. Register them before start().
  void get(const std::string& pattern, httplib::Server::Handler handler);
  void post(const std::string& pattern, httplib::Server::Handler handler);
  void put(const std::string& pattern, httplib::Server::Handler handler);

  // How many requests are served at once (httplib's default is about one per core). Call
  // before start().
  void set_worker_threads(size_t count);

  // Binds 127.0.0.1 (port 0: any free port) and serves on a thread of its own.
  bool start(int port = 0);
  void stop();

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<RecordedRequest> requests() const;
  // The request targets in order, "path?query" as sent.
  std::vector<std::string> targets() const;
  void clear_requests();

  // Answers GET "/__requests" with the log as JSON [{"path", "query"}]; those requests are
  // not logged themselves. Call before start().
  void serve_request_log();

  // Writes `reply` into `res` after its delay and hold. A redirect without a body gets none.
  void send(const Reply& reply, httplib::Response& res);
  // Lets held replies answer, for good; stop() does it too.
  void release();

  // The n-th request to `route` gets replies[n]; the last one repeats. A route is the raw
  // target ("path?query" as sent) or, failing that, the decoded path. Scripting a route again
  // starts its count anew.
  void script(const std::string& route, std::vector<Reply> replies);
  // The reply scripted for this request, counting it; nullopt when its route has none.
  std::optional<Reply> scripted(const httplib::Request& req);
  // Serves every GET from the scripts; routes without one get the fallback. Call before start().
  void serve_scripts(Reply fallback);
  void fallback(Reply reply);

 private:
  class Server;
  httplib::Server::Handler recorded(httplib::Server::Handler handler);

  std::unique_ptr<Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;

  struct Script {
    std::vector<Reply> replies;
    size_t calls = 0;
  };
  std::mutex scripts_mutex_;
  std::map<std::string, Script> scripts_;
  Reply fallback_;

  std::mutex hold_mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

}  // namespace kvl::fakes
