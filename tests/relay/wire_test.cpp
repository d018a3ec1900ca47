/*
 * Checks the relay's wire layer: how a refused HTTP reply becomes error text, how op records and
 * whole answers are parsed under strict rules and size bounds, how requests are addressed, given
 * headers and sent, and how a body is packed with gzip. The sending tests start a FakeRelay and
 * build a session in a temporary folder that points at its address. They send through
 * relay_http_client, then inspect the requests the fake recorded or the error send_relay returned.
 */
#include <gtest/gtest.h>

#include "fakes/relay/fake_relay.h"
#include "relay/round.h"
#include "relay/wire.h"
#include "relay_support.h"
#include "support/closed_port.h"

namespace kvl::relay {
namespace {

http::Response reply(long status, std::string body) {
  http::Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// A body that is exactly one object whose error field is a string gives that string, with
// surrounding spaces allowed. Any other body is shown whole: a number error, trailing text, an
// array or an empty body. Either text is cut to 200 characters, not bytes: each 가 is three bytes
// in UTF-8, so 300 of them are 900 bytes and the expected 200 are 600. Every status, 401 and 403
// included, maps to ErrorKind::Other.
TEST(RelayWire, RefusedRepliesReadTheirStringErrorElseTheWholeBodyCutTo200Characters) {
  std::string korean300;
  for (int i = 0; i < 300; ++i) korean300 += "가";
  std::string korean200;
  for (int i = 0; i < 200; ++i) korean200 += "가";
  struct Case {
    long status;
    std::string body;
    std::string text;
  } cases[] = {
      {500, "", "중계 500: "},
      {401, R"({"error":"nope"})", "중계 401: nope"},
      {403, R"(  {"error":"먼저 로그인"}  )", "중계 403: 먼저 로그인"},
      {400, R"({"error":5})", R"(중계 400: {"error":5})"},
      {400, R"({"error":"x"} trailing)", R"(중계 400: {"error":"x"} trailing)"},
      {502, R"(["error"])", R"(중계 502: ["error"])"},
      {503, korean300, "중계 503: " + korean200},
      {500, R"({"error":")" + korean300 + R"("})", "중계 500: " + korean200},
  };
  for (const auto& c : cases) {
    CommandError e = relay_http_error(reply(c.status, c.body));
    EXPECT_EQ(e.kind, ErrorKind::Other);
    EXPECT_EQ(e.message, c.text) << c.body;
  }
}

// Only seq is required, and it must be a JSON integer inside the signed 64-bit range, so INT64_MAX
// passes and one above it fails. Strings, fractions, 5.0 and 1e3 are refused. kind, dev and line
// are optional strings, and null or a number fails. A repeated top-level key fails even with an
// equal value, while duplicates inside an unknown nested field are ignored.
TEST(RelayWire, OpsAreReadStrictly) {
  struct Case {
    std::string text;
    std::optional<WireOp> op;
  } cases[] = {
      {R"({"seq":7})", WireOp{"", 7, "", ""}},
      {R"( {"kind":"op","seq":-3,"dev":"b","line":"x","extra":[1]} )", WireOp{"op", -3, "b", "x"}},
      {R"({"seq":9223372036854775807})", WireOp{"", INT64_MAX, "", ""}},
      {R"({"seq":-9223372036854775808})", WireOp{"", INT64_MIN, "", ""}},
      {R"({"seq":9223372036854775808})", std::nullopt},
      {R"({"seq":100000000000000000000})", std::nullopt},
      {R"({"seq":"5"})", std::nullopt},
      {R"({"seq":5.5})", std::nullopt},
      {R"({"seq":5.0})", std::nullopt},
      {R"({"seq":1e3})", std::nullopt},
      {R"({"kind":"op"})", std::nullopt},
      {R"({"seq":1,"seq":2})", std::nullopt},
      {R"({"seq":1,"dev":"a","dev":"a"})", std::nullopt},
      {R"({"seq":1,"dev":null})", std::nullopt},
      {R"({"seq":1,"line":5})", std::nullopt},
      {R"({"seq":1} {})", std::nullopt},
      {R"([{"seq":1}])", std::nullopt},
      {R"({"seq":1,"x":{"a":1,"a":2}})", WireOp{"", 1, "", ""}},
  };
  for (const auto& c : cases) {
    auto op = parse_wire_op(c.text);
    ASSERT_EQ(op.ok(), c.op.has_value()) << c.text;
    if (op.ok()) {
      EXPECT_EQ(*op, *c.op) << c.text;
    }
  }
}

// A relay answer is read under the same bounds as every outside answer: a deep one and one of
// millions of tiny values (a few MB of text, gigabytes as a tree) are refused, not built.
TEST(RelayWire, AnswersTooDeepOrTooLargeAsATreeAreRefused) {
  // 2,100,001 zeros take about 4.2 MB as text but become a very large tree once built.
  std::string flat = "[0";
  for (int i = 0; i < 2'100'000; ++i) flat += ",0";
  flat += "]";
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string fine = R"({"ops":[{"seq":1}],"next":1})";
  struct Case {
    const std::string& text;
    std::string problem_start;
  } cases[] = {{flat, "too large to read"}, {deep, "nested deeper than"}, {fine, ""}};
  for (const auto& c : cases) {
    StrictJson read = read_strict_json(c.text);
    // An empty problem_start means the text must parse; every string starts with the empty one, so
    // the second check only bites for the refused cases.
    EXPECT_EQ(read.value.has_value(), c.problem_start.empty()) << c.problem_start;
    EXPECT_TRUE(read.problem.starts_with(c.problem_start)) << read.problem;
  }
}

// The session address ends in a slash and the path starts with one, yet the fake must see
// /v1/health. The token is set between the two sends, so only the second request carries
// Authorization, as Bearer followed by the token.
TEST(RelayWire, RequestsJoinAddressAndPathByOneSlashAndSendTheTokenOnlyWhenStored) {
  fakes::FakeRelay relay;
  ASSERT_TRUE(relay.start());
  testing::TempDir dir;
  RelaySession session = testing::test_session(dir.path(), relay.url() + "/");
  auto client = relay_http_client();
  ASSERT_TRUE(client.ok());

  ASSERT_TRUE(send_relay(*client, relay_request("GET", session, "/v1/health")).ok());
  session.relay_token = "s3cret";
  ASSERT_TRUE(send_relay(*client, relay_request("GET", session, "/v1/health")).ok());

  auto requests = relay.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target(), "/v1/health");
  EXPECT_EQ(requests[0].header("X-Tavro-Dev"), "dev-a");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[0].header("User-Agent"), "Kinvale/0.6.12");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer s3cret");
}

// A carriage return and line feed inside the token would begin a new header if written raw. The
// send must fail with the same prefix an unreachable relay gets, and the fake must record nothing.
TEST(RelayWire, ATokenHoldingALineBreakFailsWhenSentAndNeverReachesTheWire) {
  fakes::FakeRelay relay;
  ASSERT_TRUE(relay.start());
  testing::TempDir dir;
  RelaySession session = testing::test_session(dir.path(), relay.url());
  session.relay_token = "abc\r\nX-Injected: 1";
  auto client = relay_http_client();
  auto sent = send_relay(*client, relay_request("GET", session, "/v1/health"));
  ASSERT_FALSE(sent.ok());
  EXPECT_TRUE(sent.error().message.starts_with("중계에 닿지 못함: ")) << sent.error().message;
  EXPECT_TRUE(relay.requests().empty());
}

// Sending to the address from closed_port_url must fail, with the message starting with the Korean
// prefix and holding no network: text.
TEST(RelayWire, AnUnreachableRelayIsNamedInKorean) {
  testing::TempDir dir;
  RelaySession session = testing::test_session(dir.path(), closed_port_url());
  auto client = relay_http_client();
  auto sent = send_relay(*client, relay_request("GET", session, "/v1/health"));
  ASSERT_FALSE(sent.ok());
  EXPECT_TRUE(sent.error().message.starts_with("중계에 닿지 못함: ")) << sent.error().message;
  EXPECT_EQ(sent.error().message.find("network: "), std::string::npos);
}

// The first ten bytes of gzip_member's output must equal a fixed header, and fakes::gunzip must
// inflate the output back to the input. Even an empty input yields a member that inflates to an
// empty text.
TEST(RelayWire, GzipCarriesTheFixedHeaderAndInflatesToTheText) {
  std::string text = R"({"dev":"a","ops":[{"ds":"kvl.library","line":"{\"r\":\"x\"}"}]})";
  auto packed = gzip_member(text);
  ASSERT_TRUE(packed.ok());
  EXPECT_EQ(packed->substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  EXPECT_EQ(fakes::gunzip(*packed), text);
  auto empty = gzip_member("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(fakes::gunzip(*empty), "");
}

}  // namespace
}  // namespace kvl::relay
