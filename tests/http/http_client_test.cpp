/*
 * Tests the program's HTTP client against local fake servers: a recording server with fixed routes
 * set up for each case, and a TLS server for the https cases. Each case sends requests through a
 * Client and checks two things: the answer or error it returns, and what the server recorded, such
 * as headers, their order, request targets and client ports. Some routes hold their answer on the
 * fixture's mutex and condition variable until TearDown sets released, so timeout, concurrency and
 * streaming cases can keep the server waiting. gzip and gzip_bomb build compressed bodies for the
 * decoding and size-cap cases, and ScopedEnv sets proxy variables for one case and then restores
 * them.
 */
#include "lib/http_client.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "fakes/recording_server.h"
#include "fakes/tls_server.h"

namespace kvl::http {
namespace {

using namespace std::chrono_literals;

// Compresses text into one gzip member. A window-bits value of 15 + 16 asks zlib for the gzip
// wrapper rather than the zlib one. The output buffer is deflateBound plus 32 bytes of slack, so a
// single Z_FINISH call ends the stream, and the string is then cut to total_out.
std::string gzip(std::string_view text) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, text.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A gzip answer of `size` zero bytes: a few kilobytes on the wire, made once per size.
const std::string& gzip_bomb(std::size_t size) {
  // The mutex guards the cache because server handlers may call this from several threads at once.
  // Returned references stay valid, since std::map never moves its nodes when another size is
  // inserted.
  static std::mutex mutex;
  static std::map<std::size_t, std::string> made;
  std::lock_guard lock(mutex);
  // try_emplace inserts an empty string only for a size not seen before. A repeated size returns
  // the body already built, without compressing again.
  auto [it, fresh] = made.try_emplace(size);
  if (!fresh) return it->second;
  // Input comes from one shared 1 MiB block of zeros. deflate only reads it, so the same block is
  // handed in for every piece.
  static const std::string zeros(1 << 20, '\0');
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string& out = it->second;
  char buffer[1 << 16];
  // For 3 MiB the loop feeds three 1 MiB pieces: the first two with Z_NO_FLUSH, the last, when
  // left reaches 0, with Z_FINISH. A size of 0 gives one empty piece with Z_FINISH, which yields
  // only the gzip header and trailer.
  for (std::size_t left = size;;) {
    std::size_t piece = std::min(left, zeros.size());
    left -= piece;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    zs.avail_in = static_cast<uInt>(piece);
    int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // Drains deflate through the 64 KiB buffer until a call leaves room in it. That shows all
    // pending output for this piece has been appended.
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = sizeof buffer;
      deflate(&zs, flush);
      out.append(buffer, sizeof buffer - zs.avail_out);
    } while (zs.avail_out == 0);
    // The loop ends only after the Z_FINISH pass has been fully drained, so the trailer is in out
    // before deflateEnd.
    if (left == 0) break;
  }
  deflateEnd(&zs);
  return out;
}

// Each case gets a fresh server with these routes. The gate members let handlers running on server
// threads block until the case, or TearDown, lets them go.
class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    server.get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    server.get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nothing here", "text/plain");
    });
    server.get("/old",
               [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    server.get("/zipped", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(gzip(std::string(5000, 'z') + "end"), "text/plain");
    });
    // Answers only once the test has ended, so a client that is still waiting never gets it.
    server.get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      wait_for_release();
      res.set_content("late", "text/plain");
    });
    // Answers "together" once two requests to it are in the server at the same time. The first
    // waits for the second however long a busy machine takes; a client that sends them one after
    // the other never lets it go, and the case's own timeout ends it.
    server.get("/together", [this](const httplib::Request&, httplib::Response& res) {
      // arrived counts every /together request over the case, and each arrival wakes the waiters
      // so the first handler sees the second. A handler freed only by TearDown with fewer than two
      // arrivals answers "alone".
      std::unique_lock lock(gate_mutex);
      ++arrived;
      gate.notify_all();
      gate.wait(lock, [this] { return arrived >= 2 || released; });
      res.set_content(arrived >= 2 ? "together" : "alone", "text/plain");
    });
    server.get("/chunks", [](const httplib::Request&, httplib::Response& res) {
      // Three events are sent 20 ms apart, so the client gets them in separate reads and the
      // streaming case can expect at least two pieces.
      res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
        for (const char* piece : {"data: one\n\n", "data: two\n\n", "data: three\n\n"}) {
          sink.write(piece, std::strlen(piece));
          std::this_thread::sleep_for(20ms);
        }
        sink.done();
        return true;
      });
    });
    // One piece, then nothing until the test has ended.
    server.get("/quiet", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
        // 11 is the length of "data: one\n\n", the only event this route sends before it is
        // released.
        sink.write("data: one\n\n", 11);
        wait_for_release();
        sink.done();
        return true;
      });
    });
    // A proxy sees the absolute address as the request target.
    server.get(R"(http://proxied\.invalid/.*)",
               [](const httplib::Request&, httplib::Response& res) {
                 res.set_content("via proxy", "text/plain");
               });
    // A small compressed answer that decodes to far more than any page.
    server.get("/bomb", [](const httplib::Request& req, httplib::Response& res) {
      // The bytes parameter sets the decoded size, and the compressed body for that size comes
      // from gzip_bomb's cache.
      std::size_t size = std::stoul(req.get_param_value("bytes"));
      res.set_header("Content-Encoding", "gzip");
      // Not a text type, so the server sends it as it is.
      res.set_content(gzip_bomb(size), "application/octet-stream");
    });
    server.post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "application/json");
    });
    // An ASSERT failing in SetUp stops the case before its body runs.
    ASSERT_TRUE(server.start());
  }

  // Lets every held answer go before the server stops (it waits for its handlers).
  void TearDown() override {
    // The flag is set under the lock, so no handler can check it and then go to sleep after
    // missing the notify.
    std::lock_guard lock(gate_mutex);
    released = true;
    gate.notify_all();
  }

  void wait_for_release() {
    std::unique_lock lock(gate_mutex);
    // The 60 s bound ends a held handler even if no release ever comes.
    gate.wait_for(lock, 60s, [this] { return released; });
  }

  // Each call asks for a new shared client. The connection-reuse case shows that two such clients
  // use different connections.
  Client client() {
    auto c = shared_http_client();
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }

  // gate_mutex guards released and arrived, which handlers read and write on server threads.
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool released = false;
  int arrived = 0;
  // Declared last, so it is destroyed first, while the mutex and condition variable that its
  // handlers wait on still exist.
  fakes::RecordingServer server;
};

TEST_F(HttpClient, AnswersStatusReasonAndBody) {
  auto c = client();
  struct Case {
    std::string path;
    long status;
    std::string reason;
    std::string body;
  };
  // The 404 case comes back as an ok result: a status other than 2xx is an answer, not an error.
  // The header is looked up in lowercase while the server sets Content-Type, so the lookup is
  // expected to ignore case.
  for (const Case& k :
       {Case{"/hello", 200, "OK", "hello"}, Case{"/missing", 404, "Not Found", "nothing here"}}) {
    auto r = c.send(Request::get(server.url() + k.path));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, k.status) << k.path;
    EXPECT_EQ(r->reason, k.reason) << k.path;
    EXPECT_EQ(r->body, k.body) << k.path;
    EXPECT_EQ(r->header("content-type"), "text/plain") << k.path;
  }
}

TEST_F(HttpClient, SendsTheProgramsAgentUnlessARequestReplacesIt) {
  auto c = client();
  ASSERT_TRUE(c.send(Request::get(server.url() + "/hello")).ok());
  // The second request gives its own User-Agent, which must replace the default rather than be
  // sent next to it.
  ASSERT_TRUE(c.send(Request::get(server.url() + "/hello", {{"User-Agent", "Other/1"}})).ok());
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("User-Agent"), "Mozilla/5.0 (Kinvale)");
  EXPECT_EQ(sent[1].header("User-Agent"), "Other/1");
}

TEST_F(HttpClient, SendsHeadersInTheGivenOrder) {
  auto c = client();
  auto r = c.send(Request::post(server.url() + "/echo",
                                {{"X-Zulu", "1"},
                                 {"User-Agent", "Agent/2"},
                                 {"Cookie", "A=B"},
                                 {"Content-Type", "application/json"},
                                 {"Accept-Language", "en"}},
                                R"({"a":1})"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, R"({"a":1})");
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  std::vector<std::string> ours;
  // Only the five headers the request named are compared, so headers the client adds itself may
  // sit anywhere in the list.
  for (const auto& name : sent[0].header_names()) {
    if (name == "X-Zulu" || name == "User-Agent" || name == "Cookie" || name == "Content-Type" ||
        name == "Accept-Language") {
      ours.push_back(name);
    }
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"X-Zulu", "User-Agent", "Cookie", "Content-Type",
                                            "Accept-Language"}));
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, R"({"a":1})");
  // The POST must also go out without an Expect header.
  EXPECT_FALSE(sent[0].header("Expect").has_value());
}

TEST_F(HttpClient, FollowsRedirects) {
  auto c = client();
  auto r = c.send(Request::get(server.url() + "/old"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello");
  // effective_url must name the page reached after the redirect, not the one asked for.
  EXPECT_EQ(r->effective_url, server.url() + "/hello");
}

TEST_F(HttpClient, AnHttpsOnlyClientFollowsRedirectsToHttpsButNeverToPlainHttp) {
  fakes::TlsServer tls;
  tls.server().Get("/to-tls", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/hello");
  });
  tls.server().Get("/to-plain", [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.url() + "/hello");
  });
  tls.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello over tls", "text/plain");
  });
  ASSERT_TRUE(tls.start());
  ClientOptions options;
  // ca_file lets the client trust the TLS server's test certificate.
  options.ca_file = tls.ca_file();
  options.https_redirects_only = true;
  auto strict = Client::create(options);
  ASSERT_TRUE(strict.ok());

  auto followed = strict->send(Request::get(tls.url() + "/to-tls"));
  ASSERT_TRUE(followed.ok()) << followed.error().message;
  EXPECT_EQ(followed->body, "hello over tls");
  EXPECT_EQ(followed->effective_url, tls.url() + "/hello");

  auto refused = strict->send(Request::get(tls.url() + "/to-plain"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "network: refused a redirect from https to another protocol");
  // targets() lists the request targets the plain server received. An empty list shows the refusal
  // came before any request went out over plain http.
  EXPECT_EQ(server.targets(), std::vector<std::string>{});

  // Without the rule the same redirect is followed, so the refusal above is the rule's.
  options.https_redirects_only = false;
  auto loose = Client::create(options);
  ASSERT_TRUE(loose.ok());
  auto plain = loose->send(Request::get(tls.url() + "/to-plain"));
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  EXPECT_EQ(plain->body, "hello");
  EXPECT_EQ(server.targets(), std::vector<std::string>{"/hello"});
}

// A body sent on a redirect to another origin would go to a server the caller never named,
// and that server's reply would be taken for the first one's.
TEST(HttpRedirects, ARequestWithABodyNeverFollowsARedirectToAnotherOrigin) {
  // Registers one handler for GET, POST and PUT, so each case can pick its method freely.
  auto on_every_method = [](fakes::RecordingServer& server, const std::string& path,
                            const httplib::Server::Handler& handler) {
    server.get(path, handler);
    server.post(path, handler);
    server.put(path, handler);
  };
  fakes::RecordingServer other;
  on_every_method(other, "/take", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"taken":true})", "application/json");
  });
  ASSERT_TRUE(other.start());
  fakes::RecordingServer first;
  // "/moved?status=S&to=T": answers S with Location T; "/echo" answers the body it got.
  auto moved = [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.get_param_value("status"));
    res.set_header("Location", req.get_param_value("to"));
  };
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + " " + req.body, "text/plain");
  };
  on_every_method(first, "/moved", moved);
  on_every_method(first, "/echo", echo);
  ASSERT_TRUE(first.start());
  const std::string elsewhere = other.url() + "/take";
  // Reaches first's own port through the host name localhost. The cases expect that name to count
  // as an origin other than first.url().
  const std::string other_host = "http://localhost:" + std::to_string(first.port()) + "/echo";

  struct Case {
    std::string method;
    int status;
    std::string to;
    std::string want;  // the answer's body, or "refused"
  };
  // The refused rows cover statuses 301, 302, 303, 307 and 308, a scheme-relative target on the
  // other server, another host name, another scheme on the same port, and an address that cannot
  // be parsed. The relative target "echo" resolves against /moved to /echo.
  const std::vector<Case> cases = {
      {"POST", 307, elsewhere, "refused"},
      {"POST", 308, elsewhere, "refused"},
      {"PUT", 307, elsewhere, "refused"},
      {"PUT", 308, elsewhere, "refused"},
      {"POST", 302, elsewhere, "refused"},
      {"PUT", 301, elsewhere, "refused"},
      {"POST", 303, elsewhere, "refused"},
      {"PUT", 307, "//127.0.0.1:" + std::to_string(other.port()) + "/take", "refused"},
      {"POST", 307, other_host, "refused"},
      {"PUT", 307, "https://127.0.0.1:" + std::to_string(first.port()) + "/echo", "refused"},
      {"POST", 307, "http://[::1", "refused"},
      // The same origin keeps its redirects, body and method included.
      {"POST", 307, "/echo", "POST b"},
      {"PUT", 308, first.url() + "/echo", "PUT b"},
      {"PUT", 307, "echo", "PUT b"},
      // A request without a body may still go elsewhere.
      {"GET", 307, elsewhere, R"({"taken":true})"},
  };
  auto client = shared_http_client();
  ASSERT_TRUE(client.ok());
  for (const auto& c : cases) {
    other.clear_requests();
    Request request;
    request.method = c.method;
    // encode_query_param keeps the ":", "/" and "?" in a target from breaking the query of the
    // /moved URL.
    request.url = first.url() + "/moved?status=" + std::to_string(c.status) +
                  "&to=" + httplib::detail::encode_query_param(c.to);
    // A GET is sent without a body, which is what lets its redirect leave the origin.
    if (c.method != "GET") request.body = "b";
    auto r = client->send(request);
    std::string label = c.method + " " + std::to_string(c.status) + " " + c.to;
    if (c.want == "refused") {
      // The message is built only when the assertion fails, that is when r holds an answer, so
      // r->status is read only then.
      ASSERT_FALSE(r.ok()) << label << ": " << r->status << " " << r->body;
      EXPECT_TRUE(r.error().message.starts_with(
          "network: refused to follow a redirect of a request with a body to another origin"))
          << label << ": " << r.error().message;
      // other must have received nothing, which shows the body never reached it.
      EXPECT_EQ(other.targets(), std::vector<std::string>{}) << label;
    } else {
      ASSERT_TRUE(r.ok()) << label << ": " << r.error().message;
      EXPECT_EQ(r->status, 200) << label;
      EXPECT_EQ(r->body, c.want) << label;
    }
  }
}

TEST_F(HttpClient, DecodesGzipBodiesAndOffersCompression) {
  auto c = client();
  auto r = c.send(Request::get(server.url() + "/zipped"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, std::string(5000, 'z') + "end");
  // Besides decoding the body, the request must have offered gzip in Accept-Encoding.
  auto offered = server.requests().at(0).header("Accept-Encoding").value_or("");
  EXPECT_NE(offered.find("gzip"), std::string::npos) << offered;
}

TEST_F(HttpClient, ReusesOneConnectionForRequestsOfOneClient) {
  auto c = client();
  // Three requests go through one client, then one through a fresh client. The client port the
  // server saw tells the connections apart.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.send(Request::get(server.url() + "/hello")).ok());
  auto other = client();
  ASSERT_TRUE(other.send(Request::get(server.url() + "/hello")).ok());
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].client_port, sent[0].client_port);
  EXPECT_EQ(sent[2].client_port, sent[0].client_port);
  EXPECT_NE(sent[3].client_port, sent[0].client_port);
}

TEST_F(HttpClient, ReportsATimeoutAsANetworkFailure) {
  auto c = client();
  auto slow = Request::get(server.url() + "/slow");
  // The 100 ms limit passes long before /slow answers, which happens only at TearDown.
  slow.timeout = 100ms;
  auto r = c.send(slow);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message.starts_with("network: ")) << r.error().message;
  EXPECT_NE(r.error().message.find("timed out"), std::string::npos) << r.error().message;
}

TEST_F(HttpClient, ClientsOfTwoCommandsDoNotWaitForEachOther) {
  // Each call makes its own client. /together answers "together" only while both requests are in
  // the server at once, so if one client waited for the other, the first request would be held
  // until the case timed out.
  auto held = [this] {
    auto c = client();
    auto r = c.send(Request::get(server.url() + "/together"));
    return r.ok() ? r->body : r.error().message;
  };
  // launch::async runs held on another thread while this thread runs it too.
  auto other = std::async(std::launch::async, held);
  EXPECT_EQ(held(), "together");
  EXPECT_EQ(other.get(), "together");
}

TEST_F(HttpClient, ReportsARefusedConnectionAsANetworkFailure) {
  // The port is saved before the server stops, so the request goes to a port where nothing
  // listens.
  int port = server.port();
  server.stop();
  auto c = client();
  auto r = c.send(Request::get("http://127.0.0.1:" + std::to_string(port) + "/hello"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Other);
  EXPECT_TRUE(r.error().message.starts_with("network: ")) << r.error().message;
  // "onnect" matches both "connect" and "Connect" in the failure text.
  EXPECT_NE(r.error().message.find("onnect"), std::string::npos) << r.error().message;
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // Records the old value, or nullopt if the name was unset, before overwriting it.
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    // Restores in reverse order, so a name set twice ends at its first saved state. Setting A
    // while it is unset, and then again, saves (A, none) and then (A, first value); the reverse
    // pass sets the first value and then unsets A.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(HttpClient, UsesTheProxyFromTheEnvironment) {
  ScopedEnv env;
  // Points http_proxy at the test server. no_proxy and NO_PROXY are emptied, so no host is exempt
  // from the proxy.
  env.set("http_proxy", server.url().c_str());
  env.set("no_proxy", "");
  env.set("NO_PROXY", "");
  auto c = client();
  // proxied.invalid never resolves, so only a request sent through the proxy can succeed.
  auto r = c.send(Request::get("http://proxied.invalid/page"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, "via proxy");
  // The recorded path is the absolute URL, which is how a request through a proxy names its
  // target.
  EXPECT_EQ(server.requests().at(0).path, "http://proxied.invalid/page");
}

TEST_F(HttpClient, RefusesSchemesOtherThanHttp) {
  auto c = client();
  // A file URL must fail with a network error, not read a local file.
  auto r = c.send(Request::get("file:///etc/hostname"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message.starts_with("network: ")) << r.error().message;
}

TEST_F(HttpClient, StreamsTheBodyPieceByPiece) {
  auto c = client();
  std::string seen;
  int pieces = 0;
  auto r = c.send_streaming(Request::get(server.url() + "/chunks"), [&](std::string_view piece) {
    seen += piece;
    ++pieces;
    return true;
  });
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(seen, "data: one\n\ndata: two\n\ndata: three\n\n");
  EXPECT_GE(pieces, 2);
  // In streaming mode every piece goes to the reader, and the returned body stays empty.
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(r->status, 200);
}

TEST_F(HttpClient, StopsStreamingWhenTheReaderSaysSo) {
  auto c = client();
  std::string seen;
  auto r = c.send_streaming(Request::get(server.url() + "/chunks"), [&](std::string_view piece) {
    seen += piece;
    // Returning false after the first piece ends the transfer. The result is still ok, not an
    // error.
    return false;
  });
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(seen, "data: one\n\n");
}

TEST_F(HttpClient, AQuietStreamEndsAtTheReadTimeoutOrWhenTheCallerStopsIt) {
  // Each case ends the quiet stream another way: by a 300 ms read timeout after the first piece,
  // or by keep_going returning false once the reader has cleared go_on.
  struct Case {
    std::string name;
    std::function<void(ClientOptions&, std::atomic<bool>&)> set_up;
    std::string error;
  } cases[] = {
      {"read timeout", [](ClientOptions& o, std::atomic<bool>&) { o.read_timeout = 300ms; },
       "network: nothing received for 300 ms"},
      {"stopped",
       [](ClientOptions& o, std::atomic<bool>& go_on) { o.keep_going = [&go_on] { return go_on.load(); }; },
       "network: stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // go_on lives for one iteration, as does the client whose keep_going holds a reference to it.
    std::atomic<bool> go_on{true};
    ClientOptions options;
    c.set_up(options, go_on);
    auto made = Client::create(options);
    ASSERT_TRUE(made.ok());
    std::string seen;
    auto r = made->send_streaming(Request::get(server.url() + "/quiet"), [&](std::string_view piece) {
      seen += piece;
      // Clearing go_on matters only to the stopped case; the read-timeout case never reads it.
      go_on = false;
      return true;
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(seen, "data: one\n\n");
  }
}

TEST_F(HttpClient, CapsTheDecodedBody) {
  constexpr std::size_t mib = 1024 * 1024;
  struct Case {
    std::size_t bytes;
    std::optional<std::size_t> cap;  // none: the client's own
    bool fits;
  };
  ClientOptions options;
  // The client's cap is 2 MiB, and a request's own cap replaces it in either direction.
  options.max_body_bytes = 2 * mib;
  auto made = Client::create(options);
  ASSERT_TRUE(made.ok());
  Client c = std::move(made).value();
  // Traced: 1 MiB under a 1 MiB cap fits, so a body equal to the cap is allowed, while 1 MiB + 1
  // is refused. 2 MiB with no request cap meets the client's 2 MiB, and 3 MiB exceeds it. 3 MiB
  // under a 4 MiB request cap fits, so a request may raise the client's cap.
  for (const Case& k :
       {Case{mib, mib, true}, Case{mib + 1, mib, false}, Case{2 * mib, std::nullopt, true},
        Case{3 * mib, std::nullopt, false}, Case{3 * mib, 4 * mib, true}}) {
    auto request = Request::get(server.url() + "/bomb?bytes=" + std::to_string(k.bytes));
    request.max_body_bytes = k.cap;
    auto r = c.send(request);
    ASSERT_EQ(r.ok(), k.fits) << k.bytes;
    if (k.fits) {
      EXPECT_EQ(r->body.size(), k.bytes);
    } else {
      // The message names whichever cap applied, which is 2097152 bytes for the client's default.
      EXPECT_EQ(r.error().message, "network: answer larger than " +
                                       std::to_string(k.cap.value_or(2 * mib)) + " bytes");
    }
  }
}

TEST_F(HttpClient, StreamingStopsAtTheCap) {
  auto c = client();
  // 8 << 20 is 8 MiB of zeros against a cap of 100000 bytes.
  auto request = Request::get(server.url() + "/bomb?bytes=" + std::to_string(8 << 20));
  request.max_body_bytes = 100000;
  std::size_t seen = 0;
  auto r = c.send_streaming(request, [&](std::string_view piece) {
    seen += piece.size();
    return true;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "network: answer larger than 100000 bytes");
  // No bytes past the cap may reach the reader.
  EXPECT_LE(seen, 100000u);
}

// One network read of a compressed answer decodes to thousands of pieces; the limit holds
// between them, with the client's own text.
TEST_F(HttpClient, TheTotalTimeoutHoldsWhileACompressedAnswerIsDecoded) {
  auto c = client();
  // 64 << 20 is 64 MiB, far more than can be decoded and handed over in 100 ms at 2 ms per piece.
  auto request = Request::get(server.url() + "/bomb?bytes=" + std::to_string(64 << 20));
  request.timeout = 100ms;
  int pieces = 0;
  auto r = c.send_streaming(request, [&](std::string_view) {
    ++pieces;
    std::this_thread::sleep_for(2ms);
    return true;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "network: timed out after 100 ms");
  // 100 ms of 2 ms pieces, and nothing after the limit.
  EXPECT_LE(pieces, 51);
}

}  // namespace
}  // namespace kvl::http
