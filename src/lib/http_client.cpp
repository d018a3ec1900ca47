/*
 * Wraps libcurl for the rest of the program. Client sends one request at a time on a single easy
 * handle that it resets and reuses; Multi runs several requests on one multi handle, each with its
 * own easy handle, and calls each Done from run(). Both paths set a request up with
 * configure_transfer, which copies limits and callbacks into a Transfer that the header, body,
 * socket and progress callbacks update while libcurl runs. finish_transfer then turns that state
 * into an error message or a Response. Group ties transfers into trees that can be abandoned
 * together, and ordered_window runs numbered items with bounded concurrency and delivers their
 * results in index order.
 */
#include "lib/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>

namespace kvl::http {
namespace {

// curl_global_init is not safe to race with other libcurl calls on every platform build.
CURLcode global_init_once() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  // call_once makes later callers wait for the first init and then return its stored code, so a
  // failed init is reported to every later create() without a retry.
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code;
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool iequals(std::string_view a, std::string_view b) {
  // Compares byte by byte through tolower on unsigned char; used to match header names
  // case-insensitively.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view strip_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

using Clock = std::chrono::steady_clock;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Scheme, host and port: what decides where a request goes.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
  std::string text() const { return scheme + "://" + host + ":" + port; }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  // The string libcurl allocates is copied and then freed here. A missing part yields nullopt.
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// The origin of `address`, read relative to `base` when given; nullopt when it is no URL.
std::optional<Origin> origin_of(const std::string& address, const std::string* base = nullptr) {
  UrlHandle url(curl_url());
  if (!url) return std::nullopt;
  // Setting the base first makes the second set resolve a relative Location such as "/next"
  // against the request URL.
  if (base && curl_url_set(url.get(), CURLUPART_URL, base->c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  if (curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  Origin origin{*scheme, *host, *port};
  for (std::string* part : {&origin.scheme, &origin.host}) {
    std::transform(part->begin(), part->end(), part->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  return origin;
}

// Everything one transfer collects; redirects start a new header block each time.
struct Transfer {
  Response response;
  const std::function<bool(std::string_view)>* on_data = nullptr;
  const std::function<void(const Response&)>* on_head = nullptr;
  bool head_open = false;
  bool stopped_by_caller = false;
  std::size_t max_body_bytes = 0;
  std::size_t body_bytes = 0;  // decoded, across redirects
  bool over_cap = false;
  std::chrono::milliseconds timeout{0};
  Clock::time_point deadline;
  bool past_deadline = false;
  const std::function<bool(const std::string&, int)>* may_connect = nullptr;
  std::string refused_address;
  std::optional<std::chrono::milliseconds> read_timeout;
  // Time of the last header or body byte, against which on_progress measures read_timeout.
  Clock::time_point last_byte;
  bool read_timed_out = false;
  const std::function<bool()>* keep_going = nullptr;
  bool stopped_by_keep_going = false;
  bool https_only = false;  // redirects may lead only to https
  // Set for a request that sends a body and follows redirects: its origin, which a redirect
  // may not leave (the body and a reply from elsewhere would be taken for this server's).
  std::optional<Origin> body_origin;
  const std::string* request_url = nullptr;
  std::string refused_redirect;  // the other origin a redirect pointed to

  // Sticky: once set, past_deadline stays true, and finish_transfer reports the timeout ahead of
  // whatever code libcurl returns.
  bool check_deadline() {
    if (Clock::now() >= deadline) past_deadline = true;
    return !past_deadline;
  }
};

// Called for each header line, including the head of every redirect hop and any trailers. A status
// line opens a head and clears the collected headers, so only the last hop's headers remain. The
// blank line closes the head, and that is where a redirect of a body-carrying request is checked
// before libcurl can follow it.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->last_byte = Clock::now();
  std::string_view line = strip_line_end(std::string_view(data, n));
  if (line.empty()) {
    // The end of a head; trailers after a chunked body end the same way but have no status.
    if (t->head_open && t->body_origin && t->response.status >= 300 &&
        t->response.status <= 399) {
      if (auto location = t->response.header("Location")) {
        auto target = origin_of(*location, t->request_url);
        if (!target || *target != *t->body_origin) {
          t->refused_redirect = target ? target->text() : "an address that is no URL";
          return 0;  // ends the transfer before libcurl follows
        }
      }
    }
    // Runs once per head, including 3xx and interim heads, because head_open is cleared right
    // after. An empty std::function is skipped.
    if (t->head_open && t->on_head && *t->on_head) (*t->on_head)(t->response);
    t->head_open = false;
  } else if (line.starts_with("HTTP/")) {
    t->head_open = true;
    t->response.headers.clear();
    t->response.reason.clear();
    t->response.status = 0;
    // "HTTP/1.1 404 Not Found": the reason is whatever follows the code.
    if (auto sp = line.find(' '); sp != std::string_view::npos) {
      std::string_view code = line.substr(sp + 1);
      // from_chars stops at the first non-digit, so "404 Not Found" yields 404. A malformed code
      // leaves status at the 0 set above.
      std::from_chars(code.data(), code.data() + code.size(), t->response.status);
      if (auto sp2 = line.find(' ', sp + 1); sp2 != std::string_view::npos) {
        t->response.reason = std::string(line.substr(sp2 + 1));
      }
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    // Headers keep their received order and spelling. Duplicates are all kept, and header()
    // returns the first of them.
    t->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Counted after decoding: a small compressed answer can expand to gigabytes. The deadline
  // is checked per piece too, so no amount of decoding outlives the limit.
  if (n > t->max_body_bytes - t->body_bytes) {
    t->over_cap = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->body_bytes += n;
  t->last_byte = Clock::now();
  if (!t->check_deadline()) return CURL_WRITEFUNC_ERROR;
  if (t->on_data) {
    if (!(*t->on_data)(std::string_view(data, n))) {
      t->stopped_by_caller = true;
      // The error return makes libcurl end with CURLE_WRITE_ERROR, which finish_transfer accepts
      // as an answer because stopped_by_caller is set.
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  t->response.body.append(data, n);
  return n;
}

// Replaces libcurl's own socket opening, so may_connect judges the resolved address rather than
// the host name for every new connection. Returning CURL_SOCKET_BAD makes libcurl fail the
// connect.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  char text[INET6_ADDRSTRLEN] = {};
  int port = -1;
  if (address->family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (address->family == AF_INET6) {
    auto* in = reinterpret_cast<const sockaddr_in6*>(&address->addr);
    inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    port = ntohs(in->sin6_port);
  }
  if (port < 0 || !(*t->may_connect)(text, port)) {
    // A family other than IPv4 or IPv6 leaves port at -1 and is refused without asking
    // may_connect.
    t->refused_address = port < 0 ? "an address of another family" : text;
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the socket from being inherited by programs started through exec.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// libcurl calls this regularly even when no data moves, so the deadline, read_timeout and
// keep_going checks still run on a stalled connection. Any non-zero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->check_deadline()) return 1;
  if (t->read_timeout && Clock::now() - t->last_byte > *t->read_timeout) {
    t->read_timed_out = true;
    return 1;
  }
  if (t->keep_going && *t->keep_going && !(*t->keep_going)()) {
    t->stopped_by_keep_going = true;
    return 1;
  }
  return 0;
}

// Sets up `h` for one request. `request` must outlive the transfer: libcurl reads its body
// from there. False when libcurl runs out of memory.
bool configure_transfer(CURL* h, const Request& request, const ClientOptions& options,
                        Transfer& transfer, HeaderList& headers, char* error_buffer) {
  // Cleared so that finish_transfer can tell whether libcurl wrote a message for this transfer.
  error_buffer[0] = '\0';
  transfer.timeout = request.timeout.value_or(options.total_timeout);
  transfer.max_body_bytes = request.max_body_bytes.value_or(options.max_body_bytes);
  transfer.deadline = Clock::now() + transfer.timeout;
  transfer.read_timeout = options.read_timeout;
  transfer.last_byte = Clock::now();
  transfer.keep_going = &options.keep_going;

  for (const auto& header : request.headers) {
    // An empty value is sent as "Name;", which libcurl turns into a header with no value; "Name:"
    // would instead remove the header.
    std::string line = header.name + (header.value.empty() ? ";" : ": " + header.value);
    // On success the returned pointer is the list head and owns every node, so release followed by
    // reset swaps ownership without freeing anything. On failure, headers still owns the earlier
    // nodes.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return false;
    (void)headers.release();
    headers.reset(next);
  }
  // libcurl would otherwise hold back larger bodies waiting for "100 Continue".
  if (!request.body.empty()) {
    curl_slist* next = curl_slist_append(headers.get(), "Expect:");
    if (!next) return false;
    (void)headers.release();
    headers.reset(next);
  }

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  transfer.https_only = options.https_redirects_only && request.url.starts_with("https://");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, transfer.https_only ? "https" : "http,https");
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  // An empty string asks libcurl to offer every encoding it supports and to decode the answer,
  // which is why on_body counts decoded bytes.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(transfer.timeout.count()));
  if (options.connect_timeout) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout->count()));
  }
  if (options.low_speed) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options.low_speed->bytes_per_second);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed->window.count()));
  }
  bool follow = request.follow_redirects.value_or(options.follow_redirects);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  // A body, or any method other than GET or HEAD, marks a request whose redirects must stay on its
  // origin. A plain GET may be redirected anywhere.
  if (follow && (!request.body.empty() || (request.method != "GET" && request.method != "HEAD"))) {
    transfer.request_url = &request.url;
    transfer.body_origin = origin_of(request.url);
    // An address libcurl will refuse anyway; no redirect can be judged against it.
    if (!transfer.body_origin) transfer.body_origin = Origin{};
  }
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // libcurl keeps only a pointer to the list, so headers must live until the transfer ends; both
  // callers hold it beside the handle.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  if (options.may_connect) {
    transfer.may_connect = &options.may_connect;
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &transfer);
  }

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // A PUT or PATCH with a body sends it under the custom method, while a DELETE without a body
    // sends none. POSTFIELDS does not copy, so request.body must outlive the transfer.
    if (request.method == "POST" || !request.body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (request.method != "POST") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }
  return true;
}

// The answer of a finished transfer, or its failure as the page reads it.
Result<Response> finish_transfer(CURL* h, CURLcode code, Transfer& transfer,
                                 const char* error_buffer) {
  // Causes recorded by the callbacks are checked before libcurl's code, because for those aborts
  // that code is only a generic write or callback error.
  if (transfer.over_cap) {
    return CommandError::other(std::string(kAnswerTooLargePrefix) +
                               std::to_string(transfer.max_body_bytes) + " bytes");
  }
  if (!transfer.refused_address.empty()) {
    return CommandError::other("network: refused to connect to " + transfer.refused_address);
  }
  if (transfer.past_deadline) {
    return CommandError::other("network: timed out after " +
                               std::to_string(transfer.timeout.count()) + " ms");
  }
  if (transfer.read_timed_out) {
    return CommandError::other("network: nothing received for " +
                               std::to_string(transfer.read_timeout->count()) + " ms");
  }
  if (transfer.stopped_by_keep_going) return CommandError::other("network: stopped");
  if (!transfer.refused_redirect.empty()) {
    return CommandError::other("network: refused to follow a redirect of a request with a body to "
                               "another origin (" + transfer.refused_redirect + ")");
  }
  if (code == CURLE_UNSUPPORTED_PROTOCOL && transfer.https_only) {
    return CommandError::other("network: refused a redirect from https to another protocol");
  }
  // A stop asked for by on_data shows up as CURLE_WRITE_ERROR and is returned as a normal answer
  // holding what arrived so far.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.stopped_by_caller)) {
    std::string text = error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(code);
    return CommandError::other("network: " + std::string(strip_line_end(text)));
  }

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The status libcurl reports replaces the one parsed from the last head.
  transfer.response.status = status;
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    transfer.response.effective_url = effective;
  }
  return std::move(transfer.response);
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

struct Client::Impl {
  EasyHandle curl;
  ClientOptions options;
  char error_buffer[CURL_ERROR_SIZE] = {};

  Result<Response> perform(const Request& request,
                           const std::function<bool(std::string_view)>* on_data,
                           const std::function<void(const Response&)>* on_head = nullptr);
};

Result<Response> Client::Impl::perform(const Request& request,
                                       const std::function<bool(std::string_view)>* on_data,
                                       const std::function<void(const Response&)>* on_head) {
  CURL* h = curl.get();
  // Reset keeps the connection cache, so requests of one client reuse their connections.
  curl_easy_reset(h);
  Transfer transfer;
  transfer.on_data = on_data;
  transfer.on_head = on_head;
  HeaderList headers;
  if (!configure_transfer(h, request, options, transfer, headers, error_buffer)) {
    return CommandError::other("network: out of memory");
  }
  return finish_transfer(h, curl_easy_perform(h), transfer, error_buffer);
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

// Each Client has its own easy handle and connection cache, and keeps no lock around them.
Result<Client> Client::create(ClientOptions options) {
  if (CURLcode code = global_init_once(); code != CURLE_OK) {
    return CommandError::other("http client: " + std::string(curl_easy_strerror(code)));
  }
  EasyHandle curl(curl_easy_init());
  if (!curl) return CommandError::other("http client: failed to initialise libcurl");
  auto impl = std::make_unique<Impl>();
  impl->curl = std::move(curl);
  impl->options = std::move(options);
  return Client(std::move(impl));
}

Result<Response> Client::send(const Request& request) {
  return impl_->perform(request, nullptr);
}

Result<Response> Client::send_streaming(const Request& request,
                                        const std::function<bool(std::string_view)>& on_data,
                                        const std::function<void(const Response&)>& on_head) {
  return impl_->perform(request, &on_data, &on_head);
}

}  // namespace kvl::http

namespace kvl {

// Creates a fresh Client with default options on every call.
Result<http::Client> shared_http_client() {
  return http::Client::create();
}

}  // namespace kvl

// ---- Multi: several transfers of one task over one libcurl multi handle.

#include <map>

namespace kvl::http {
namespace {

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// One transfer of a Multi: its handle and everything libcurl reads or writes while it runs.
struct MultiTransfer {
  EasyHandle curl;
  HeaderList headers;
  // A copy of the caller's request, because libcurl reads the URL and body from it until the
  // transfer ends.
  Request request;
  Transfer transfer;
  char error_buffer[CURL_ERROR_SIZE] = {};
  // False when the handle could not be made, configured or added. run() then fails the transfer
  // with "out of memory".
  bool set_up = false;
  Multi::Done done;
};

}  // namespace

struct Multi::Impl {
  MultiHandle multi;
  ClientOptions options;
  Id next_id = 1;
  // Entries are held by unique_ptr so that the Transfer, request and error buffer keep their
  // addresses while libcurl points into them.
  std::map<Id, std::unique_ptr<MultiTransfer>> transfers;

  // Handles still in the multi are removed here. Members are destroyed after this body in reverse
  // order, so transfers go before the multi handle.
  ~Impl() {
    for (auto& [id, t] : transfers) {
      if (t->set_up) curl_multi_remove_handle(multi.get(), t->curl.get());
    }
  }
};

Multi::Multi(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Multi::Multi(Multi&&) noexcept = default;
Multi& Multi::operator=(Multi&&) noexcept = default;
Multi::~Multi() = default;

Result<Multi> Multi::create(ClientOptions options) {
  if (CURLcode code = global_init_once(); code != CURLE_OK) {
    return CommandError::other("http client: " + std::string(curl_easy_strerror(code)));
  }
  MultiHandle multi(curl_multi_init());
  if (!multi) return CommandError::other("http client: failed to initialise libcurl");
  auto impl = std::make_unique<Impl>();
  impl->multi = std::move(multi);
  impl->options = std::move(options);
  return Multi(std::move(impl));
}

Multi::Id Multi::start(const Request& request, Done done) {
  // Ids start at 1 and only grow, so an id is never reused and a late lookup of a finished one
  // finds nothing.
  Id id = impl_->next_id++;
  auto t = std::make_unique<MultiTransfer>();
  t->curl.reset(curl_easy_init());
  t->request = request;
  t->done = std::move(done);
  t->set_up = t->curl && configure_transfer(t->curl.get(), t->request, impl_->options, t->transfer,
                                            t->headers, t->error_buffer);
  if (t->set_up) {
    // The id travels in the handle's private pointer, which lets run() map a finished easy handle
    // back to its entry.
    curl_easy_setopt(t->curl.get(), CURLOPT_PRIVATE, reinterpret_cast<void*>(id));
    t->set_up = curl_multi_add_handle(impl_->multi.get(), t->curl.get()) == CURLM_OK;
  }
  impl_->transfers.emplace(id, std::move(t));
  return id;
}

// Removing the handle stops the transfer without calling its Done. Unknown or finished ids are
// ignored.
void Multi::abandon(Id id) {
  auto it = impl_->transfers.find(id);
  if (it == impl_->transfers.end()) return;
  if (it->second->set_up) curl_multi_remove_handle(impl_->multi.get(), it->second->curl.get());
  impl_->transfers.erase(it);
}

// Counts unfinished transfers, including those that failed setup and still await run().
size_t Multi::in_flight() const {
  return impl_->transfers.size();
}

Status Multi::run() {
  CURLM* multi = impl_->multi.get();
  while (!impl_->transfers.empty()) {
    // Transfers that could not be set up fail here rather than inside start(), so a caller's
    // callback never runs before start() returns.
    for (auto it = impl_->transfers.begin(); it != impl_->transfers.end();) {
      if (it->second->set_up) {
        ++it;
        continue;
      }
      // Done is moved out and the entry erased before the call, and iteration restarts from the
      // beginning, because the callback may start or abandon transfers and so change the map.
      Done done = std::move(it->second->done);
      impl_->transfers.erase(it);
      done(CommandError::other("network: out of memory"));
      it = impl_->transfers.begin();
    }
    if (impl_->transfers.empty()) break;

    int running = 0;
    if (CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK) {
      return CommandError::other("network: " + std::string(curl_multi_strerror(code)));
    }
    int queued = 0;
    // Each finished entry leaves the map before its Done runs, for the same reason. An id no
    // longer in the map is skipped.
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode result = msg->data.result;
      void* priv = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
      auto it = impl_->transfers.find(static_cast<Id>(reinterpret_cast<uintptr_t>(priv)));
      if (it == impl_->transfers.end()) continue;
      std::unique_ptr<MultiTransfer> t = std::move(it->second);
      impl_->transfers.erase(it);
      curl_multi_remove_handle(multi, easy);
      t->done(finish_transfer(easy, result, t->transfer, t->error_buffer));
    }
    if (impl_->transfers.empty()) break;
    // Waits up to 1000 ms for socket activity before the next perform.
    if (CURLMcode code = curl_multi_poll(multi, nullptr, 0, 1000, nullptr); code != CURLM_OK) {
      return CommandError::other("network: " + std::string(curl_multi_strerror(code)));
    }
  }
  return ok_status();
}

std::shared_ptr<Group> Group::root(Multi& multi) {
  return std::shared_ptr<Group>(new Group(multi));
}

std::shared_ptr<Group> Group::child() {
  auto group = std::shared_ptr<Group>(new Group(*multi_));
  // A child made after abandon starts out abandoned, so its start calls do nothing.
  group->abandoned_ = abandoned_;
  // children_ holds weak pointers, so a child lives only as long as its owners keep it.
  children_.push_back(group);
  return group;
}

void Group::start(const Request& request, Multi::Done done) {
  // A request started in an abandoned group is dropped, and its Done never runs.
  if (abandoned_) return;
  transfers_.push_back(multi_->start(request, std::move(done)));
}

void Group::abandon() {
  if (abandoned_) return;
  abandoned_ = true;
  // Abandoning cascades to every live child. Ids that already finished are simply not found by
  // Multi::abandon.
  for (Multi::Id id : transfers_) multi_->abandon(id);
  transfers_.clear();
  for (auto& weak : children_) {
    if (auto group = weak.lock()) group->abandon();
  }
  children_.clear();
}

namespace {

// The shared state of one ordered_window run. It is owned by the finish callbacks handed to work,
// and by pump's self reference while pump runs.
struct Window : std::enable_shared_from_this<Window> {
  std::shared_ptr<Group> parent;
  size_t count = 0;
  size_t limit = 1;
  ItemWork work;
  std::function<void(Result<std::vector<std::string>>)> done;

  // Items in [next_deliver, next_start) have started but are not yet delivered; pump keeps their
  // count at most limit.
  size_t next_start = 0;
  size_t next_deliver = 0;
  std::vector<std::optional<ItemResult>> results;
  std::vector<std::shared_ptr<Group>> groups;
  std::vector<std::string> delivered;
  bool finished = false;
  bool pumping = false;

  void finish_item(size_t index, ItemResult result) {
    // Ignores results that arrive after a failure and repeated results for an index that already
    // has one.
    if (finished || results[index]) return;
    results[index] = std::move(result);
    pump();
  }

  // Delivers what is ready in order and starts items while the window has room. Work that
  // finishes at once re-enters here; the flag turns that into another turn of this loop.
  void pump() {
    if (pumping) return;
    pumping = true;
    // Keeps the window alive even if done or work drops the last outside reference during this
    // call.
    auto self = shared_from_this();
    bool progressed = true;
    while (progressed && !finished) {
      progressed = false;
      // Delivers strictly by index. With limit 3, if item 2 finishes before items 0 and 1, it
      // waits in results until both have arrived.
      while (next_deliver < count && results[next_deliver]) {
        ItemResult& r = *results[next_deliver];
        // The first failure in index order ends the run, and later successes are discarded.
        if (!r.ok()) {
          fail(r.error());
          pumping = false;
          return;
        }
        delivered.push_back(std::move(r.value()));
        // Dropping the child group lets the item's requests go once its result has been taken.
        groups[next_deliver].reset();
        results[next_deliver].reset();
        ++next_deliver;
        progressed = true;
      }
      // With count 0 this holds on the first turn, so done runs at once with an empty list.
      if (next_deliver == count) {
        finished = true;
        done(std::move(delivered));
        break;
      }
      // Starts at most one item per turn; setting progressed loops back so delivery is checked
      // again in between.
      if (next_start < count && next_start - next_deliver < limit) {
        size_t index = next_start++;
        groups[index] = parent->child();
        // The finish callback keeps the window alive while any of its requests can answer.
        work(index, *groups[index],
             [self, index](ItemResult result) { self->finish_item(index, std::move(result)); });
        progressed = true;
      }
    }
    pumping = false;
  }

  void fail(const CommandError& error) {
    // Setting finished first stops pump and finish_item from acting on results that arrive while
    // the groups are abandoned.
    finished = true;
    for (auto& group : groups) {
      if (group) group->abandon();
    }
    done(error);
  }
};

}  // namespace

void ordered_window(Group& parent, size_t count, size_t limit, ItemWork work,
                    std::function<void(Result<std::vector<std::string>>)> done) {
  auto w = std::make_shared<Window>();
  // shared_from_this needs the parent to be owned by a shared_ptr, as groups from root() and
  // child() are.
  w->parent = parent.shared_from_this();
  w->count = count;
  // A limit of 0 is raised to 1 so that the window can start items.
  w->limit = std::max<size_t>(limit, 1);
  w->work = std::move(work);
  w->done = std::move(done);
  w->results.resize(count);
  w->groups.resize(count);
  w->pump();
}

}  // namespace kvl::http

namespace kvl {

Result<http::Multi> shared_http_multi() {
  return http::Multi::create();
}

}  // namespace kvl
