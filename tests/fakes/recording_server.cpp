/*
 * Records each request a cpp-httplib server handles, with its head parsed from the bytes as they
 * came off the socket. A Server subclass serves every connection through TeeStream, which copies
 * each byte read into a per-connection buffer exposed by a thread_local pointer. A callback parses
 * that buffer into a thread_local head, and the recorded wrapper around every handler joins it
 * with httplib's body and appends it to the log under mutex_. The class also answers from
 * per-route scripts of Replies with a fallback, delays, and held replies freed by release or stop.
 */
#include "fakes/recording_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>

namespace kvl::fakes {
namespace {

// ASCII case-insensitive equality for header names; unequal lengths fail before any character is
// compared.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The head of the request being served on this thread, read from the raw bytes.
thread_local RecordedRequest t_head;
// Every byte read so far for the request being served on this thread.
thread_local const std::string* t_tee = nullptr;

// Splits the request line at its first and last space: "GET /a%20b?x=1 HTTP/1.1" gives method GET,
// path "/a%20b" and query "x=1", all undecoded. A line with fewer than two spaces leaves all three
// empty.
RecordedRequest parse_head(std::string_view raw) {
  RecordedRequest out;
  auto next_line = [&raw]() {
    size_t end = raw.find("\r\n");
    std::string_view line = raw.substr(0, end);
    raw = end == std::string_view::npos ? std::string_view{} : raw.substr(end + 2);
    return line;
  };
  std::string_view request_line = next_line();
  size_t sp1 = request_line.find(' ');
  size_t sp2 = request_line.rfind(' ');
  if (sp1 != std::string_view::npos && sp2 > sp1) {
    out.method = std::string(request_line.substr(0, sp1));
    std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t q = target.find('?');
    out.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) out.query = std::string(target.substr(q + 1));
  }
  // Header lines run to the first empty line. Lines without a colon are skipped, and only leading
  // spaces are trimmed from a value. Order and duplicates stay as sent.
  for (std::string_view line = next_line(); !line.empty(); line = next_line()) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return out;
}

// A socket stream that keeps a copy of every byte read, so the head can be parsed as sent.
class TeeStream final : public httplib::Stream {
 public:
  TeeStream(int sock, std::string& tee) : sock_(sock), tee_(tee) {}
  // Both waits give up after 5 s, after which read and write report -1.
  bool is_readable() const override { return wait(POLLIN); }
  bool is_writable() const override { return wait(POLLOUT); }
  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    ssize_t n = ::recv(sock_, ptr, size, 0);
    if (n > 0) tee_.append(ptr, static_cast<size_t>(n));
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(::getsockname, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  bool wait(short events) const {
    pollfd p{sock_, events, 0};
    return ::poll(&p, 1, 5000) > 0;
  }
  template <class F>
  void address(F f, std::string& ip, int& port) const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (f(sock_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, buf, sizeof buf);
    ip = buf;
    port = ntohs(addr.sin_port);
  }
  int sock_;
  std::string& tee_;
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

class RecordingServer::Server final : public httplib::Server {
 public:
  std::atomic<bool> stopping{false};

 private:
  // Serves one connection like httplib does (keep-alive included), but through TeeStream.
  bool process_and_close_socket(socket_t sock) override {
    // Headers and body go out in separate writes; without this each answer waits for a
    // delayed acknowledgement.
    int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // tee lives for the whole connection and is cleared before each request, so it holds one
    // request's bytes at a time.
    std::string tee;
    TeeStream stream(sock, tee);
    t_tee = &tee;
    // At most 1000 requests share one connection, and stopping is checked between them.
    for (int served = 0; served < 1000 && !stopping; ++served) {
      bool readable = false;
      // An idle keep-alive wait lasts up to 5 s, polled in 50 ms slices so stop() is noticed
      // within about 50 ms; a poll error counts as not readable.
      for (int waited = 0; waited < 5000 && !stopping; waited += 50) {
        pollfd p{sock, POLLIN, 0};
        int r = ::poll(&p, 1, 50);
        if (r != 0) {
          readable = r > 0;
          break;
        }
      }
      char probe;
      // A peek returning zero means the client closed, so the loop ends without handing httplib an
      // empty request.
      if (!readable || ::recv(sock, &probe, 1, MSG_PEEK) <= 0) break;
      tee.clear();
      bool closed = false;
      bool ok = process_request(stream, false, closed,
                                [&tee](httplib::Request&) { t_head = parse_head(tee); });
      if (!ok || closed) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    // Always true: the socket is closed here in every case.
    return true;
  }
};

RecordingServer::RecordingServer() : server_(std::make_unique<Server>()) {}

RecordingServer::~RecordingServer() {
  stop();
}

httplib::Server::Handler RecordingServer::recorded(httplib::Server::Handler handler) {
  // The entry is logged before the handler runs, so a request shows up even while its handler
  // blocks. t_head and t_tee are read on the same thread that serves the connection.
  return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest entry = t_head;
    entry.body = req.body;
    if (t_tee) {
      size_t head_end = t_tee->find("\r\n\r\n");
      // raw_body is every byte after the first blank line, which differs from body when httplib
      // decodes a compressed body.
      if (head_end != std::string::npos) entry.raw_body = t_tee->substr(head_end + 4);
    }
    entry.client_port = req.remote_port;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(entry));
    }
    handler(req, res);
  };
}

void RecordingServer::get(const std::string& pattern, httplib::Server::Handler handler) {
  server_->Get(pattern, recorded(std::move(handler)));
}

void RecordingServer::post(const std::string& pattern, httplib::Server::Handler handler) {
  server_->Post(pattern, recorded(std::move(handler)));
}

void RecordingServer::put(const std::string& pattern, httplib::Server::Handler handler) {
  server_->Put(pattern, recorded(std::move(handler)));
}

void RecordingServer::set_worker_threads(size_t count) {
  // httplib builds its pool from new_task_queue when listening starts, which is why this must
  // precede start().
  server_->new_task_queue = [count] { return new httplib::ThreadPool(count); };
}

bool RecordingServer::start(int port) {
  if (port == 0) {
    // bind_to_any_port returns the chosen port, or a value of zero or less on failure.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
  } else {
    if (!server_->bind_to_port("127.0.0.1", port)) return false;
    port_ = port;
  }
  // After the thread starts, the loop below waits up to about 2 s (2000 × 1 ms) for the accept
  // loop; start reports success even if it has not begun by then.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is only heard once the accept loop runs.
  for (int i = 0; i < 2000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void RecordingServer::stop() {
  // Release comes first so handlers held in send return and their threads can finish before the
  // join; it runs even when the server never started.
  release();
  if (!thread_.joinable()) return;
  // stopping ends the per-connection loops, which otherwise keep serving keep-alive connections.
  server_->stopping = true;
  server_->stop();
  thread_.join();
}

std::vector<RecordedRequest> RecordingServer::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so callers can read it while requests keep arriving.
  return requests_;
}

std::vector<std::string> RecordingServer::targets() const {
  std::vector<std::string> out;
  for (const auto& r : requests()) out.push_back(r.target());
  return out;
}

void RecordingServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void RecordingServer::serve_request_log() {
  // Before routing, so no catch-all route of the fake takes it and it stays out of the log.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Any other request falls through to normal routing and logging; the log answer lists only
    // path and query.
    if (req.method != "GET" || req.path != "/__requests") {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    nlohmann::json log = nlohmann::json::array();
    for (const auto& r : requests()) log.push_back({{"path", r.path}, {"query", r.query}});
    res.set_content(log.dump(), "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });
}

void RecordingServer::send(const Reply& reply, httplib::Response& res) {
  // The delay comes before the hold, so a held reply waits for both.
  if (reply.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
  if (reply.hold) {
    std::unique_lock lock(hold_mutex_);
    // released_ is never reset, so once released, every later held reply answers at once.
    released_cv_.wait(lock, [this] { return released_; });
  }
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  // A 3xx with an empty body gets status and headers only.
  if (reply.body.empty() && reply.status >= 300 && reply.status < 400) return;
  res.set_content(reply.body, reply.content_type);
}

void RecordingServer::release() {
  {
    std::lock_guard lock(hold_mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

void RecordingServer::script(const std::string& route, std::vector<Reply> replies) {
  std::lock_guard lock(scripts_mutex_);
  // Scripting a route again resets its count to zero.
  scripts_[route] = Script{std::move(replies), 0};
}

std::optional<Reply> RecordingServer::scripted(const httplib::Request& req) {
  std::lock_guard lock(scripts_mutex_);
  auto it = scripts_.find(req.target);
  if (it == scripts_.end()) it = scripts_.find(req.path);
  if (it == scripts_.end() || it->second.replies.empty()) return std::nullopt;
  Script& s = it->second;
  // With replies {A, B}, calls 0, 1 and 2 get A, B and B: the index is clamped to the last reply.
  return s.replies[std::min(s.calls++, s.replies.size() - 1)];
}

void RecordingServer::serve_scripts(Reply fallback) {
  this->fallback(std::move(fallback));
  get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::optional<Reply> reply = scripted(req);
    if (!reply) {
      std::lock_guard lock(scripts_mutex_);
      reply = fallback_;
    }
    send(*reply, res);
  });
}

void RecordingServer::fallback(Reply reply) {
  std::lock_guard lock(scripts_mutex_);
  fallback_ = std::move(reply);
}

}  // namespace kvl::fakes
