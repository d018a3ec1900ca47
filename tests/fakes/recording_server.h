// A cpp-httplib server on 127.0.0.1 that records every request it serves, with the request
// headers in the order they arrived on the wire (httplib itself keeps them sorted by name).
#pragma once

#include <httplib.h>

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
  std::string body;
  int client_port = 0;  // the connection's port on the client's side

  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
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

  // How many requests are served at once (httplib's default is about one per core). Call
  // before start().
  void set_worker_threads(size_t count);

  // Binds 127.0.0.1 (port 0: any free port) and serves on a thread of its own.
  bool start(int port = 0);
  void stop();

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<RecordedRequest> requests() const;
  void clear_requests();

 private:
  class Server;
  httplib::Server::Handler recorded(httplib::Server::Handler handler);

  std::unique_ptr<Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace kvl::fakes
