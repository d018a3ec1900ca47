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

struct Response {
  long status = 0;
  std::string reason;  // as the server sent it; may be empty (HTTP/2)
  std::vector<Header> headers;
  std::string body;
  std::string effective_url;

  // First header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct ClientOptions {
  std::string user_agent = "Mozilla/5.0 (Kinvale)";
  // Whole request, redirects and decoding included; no server can stretch it.
  std::chrono::milliseconds total_timeout{20000};
  // Decoded bytes; a compressed answer may expand far beyond what went over the wire.
  std::size_t max_body_bytes = 32 * 1024 * 1024;
  std::optional<std::chrono::milliseconds> connect_timeout;
  bool follow_redirects = true;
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
