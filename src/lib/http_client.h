// The shared HTTP client of the features, over libcurl. One client per command call;
// connections are reused only among the requests of one client.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace kvl::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;  // sent in this order
  std::string body;
  // Replaces the client's total timeout for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // Replaces the client's cap on the decoded body for this request.
  std::optional<std::size_t> max_body_bytes;
  // Replaces the client's redirect setting for this request (a request carrying a key in a
  // header or its body turns it off: libcurl keeps those on a redirect to another host).
  std::optional<bool> follow_redirects;

  static Request get(std::string url, std::vector<Header> headers = {}) {
    Request r;
    r.url = std::move(url);
    r.headers = std::move(headers);
    return r;
  }
  static Request post(std::string url, std::vector<Header> headers, std::string body) {
    Request r = get(std::move(url), std::move(headers));
    r.method = "POST";
    r.body = std::move(body);
    return r;
  }
};

// The cap for services that answer JSON or short texts: their real answers are kilobytes, and
// a tree read from a 32 MB answer would cost many times that.
inline constexpr std::size_t kMaxJsonAnswerBytes = 8 * 1024 * 1024;

struct Response {
  long status = 0;
  std::string reason;  // as the server sent it; may be empty (HTTP/2)
  std::vector<Header> headers;
  std::string body;
  std::string effective_url;

  // First header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// How the failure of an answer over the body cap begins ("network: answer larger than N bytes").
inline constexpr std::string_view kAnswerTooLargePrefix = "network: answer larger than ";

struct ClientOptions {
  std::string user_agent = "Mozilla/5.0 (Kinvale)";
  // Whole request, redirects and decoding included; no server can stretch it.
  std::chrono::milliseconds total_timeout{20000};
  // Decoded bytes; a compressed answer may expand far beyond what went over the wire.
  std::size_t max_body_bytes = 32 * 1024 * 1024;
  std::optional<std::chrono::milliseconds> connect_timeout;
  bool follow_redirects = true;
  // A redirect from an https address may lead only to https.
  bool https_redirects_only = false;
  // Certificates trusted in place of the system's (a PEM file); tests set it for their own
  // https fakes, the program never does.
  std::string ca_file;
  // Asked before every connection, those of redirects included, with the numeric address and
  // port actually dialled; false refuses the connection.
  std::function<bool(const std::string& address, int port)> may_connect;
  // Fails a transfer that stays under this many bytes a second for the whole window.
  struct LowSpeed {
    long bytes_per_second;
    std::chrono::seconds window;
  };
  std::optional<LowSpeed> low_speed;
  // Fails a transfer that receives no byte for this long (long-lived streams, where a total
  // timeout does not fit). Checked from the progress callback, so about once a second.
  std::optional<std::chrono::milliseconds> read_timeout;
  // Asked from the progress callback; false ends the transfer with "network: stopped".
  std::function<bool()> keep_going;
};

class Client {
 public:
  // Fails with "http client: <error>" when libcurl cannot be set up.
  static Result<Client> create(ClientOptions options = {});

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Transport failures read "network: <client error text>"; an error status is not a failure.
  // An answer over the cap or past the total timeout fails with a "network: " text too.
  Result<Response> send(const Request& request);

  // Streams the body piece by piece (server-sent events); `on_data` returns false to stop.
  // The response's body stays empty; status and headers are filled. `on_head`, when given,
  // sees status and headers at the end of every header block (redirects and interim replies
  // included), so the last call before the first piece describes the body that follows.
  Result<Response> send_streaming(const Request& request,
                                  const std::function<bool(std::string_view)>& on_data,
                                  const std::function<void(const Response&)>& on_head = {});

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvl::http

namespace kvl {
// The features' client with the program's agent and 20 s total timeout.
Result<http::Client> shared_http_client();
}  // namespace kvl

// ---- Several requests of one command task in flight at once (libcurl's multi interface).

#include <cstdint>

namespace kvl::http {

// Transfers started here run together, driven from the calling thread by run(); every
// callback runs inside run(). Not shared between threads.
class Multi {
 public:
  using Id = uint64_t;
  using Done = std::function<void(Result<Response>)>;

  // Fails with "http client: <error>" when libcurl cannot be set up.
  static Result<Multi> create(ClientOptions options = {});

  Multi(Multi&&) noexcept;
  Multi& operator=(Multi&&) noexcept;
  ~Multi();

  // `done` is called once from run(), unless the transfer is abandoned first. A transport
  // failure reads "network: <client error text>"; an error status is not a failure.
  Id start(const Request& request, Done done);
  // Removes the transfer at once; its `done` is never called and nothing waits for it.
  void abandon(Id id);
  size_t in_flight() const;
  // Returns when no transfer is left; fails only when libcurl's multi interface does.
  Status run();

 private:
  struct Impl;
  explicit Multi(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Transfers that are abandoned together; groups nest, and abandoning one abandons its
// children too. Transfers started on an abandoned group are never sent.
class Group : public std::enable_shared_from_this<Group> {
 public:
  static std::shared_ptr<Group> root(Multi& multi);
  std::shared_ptr<Group> child();
  void start(const Request& request, Multi::Done done);
  void abandon();
  bool abandoned() const { return abandoned_; }

 private:
  explicit Group(Multi& multi) : multi_(&multi) {}
  Multi* multi_;
  bool abandoned_ = false;
  std::vector<Multi::Id> transfers_;
  std::vector<std::weak_ptr<Group>> children_;
};

// Item work for ordered_window: send requests through `group`, then call `finish` exactly
// once (it may be called before the work returns).
using ItemResult = Result<std::string>;
using ItemWork =
    std::function<void(size_t index, Group& group, std::function<void(ItemResult)> finish)>;

// Works on items 0..count-1 with at most `limit` started items not yet delivered, delivering
// results in item order. The first failure in item order ends the window: the requests of the
// items still running are abandoned and later items never start. `done` is called once.
void ordered_window(Group& parent, size_t count, size_t limit, ItemWork work,
                    std::function<void(Result<std::vector<std::string>>)> done);

}  // namespace kvl::http

namespace kvl {
// The multi-transfer client of the features, with the same agent and timeout as
// shared_http_client().
Result<http::Multi> shared_http_multi();
}  // namespace kvl
