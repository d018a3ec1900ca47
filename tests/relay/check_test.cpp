/*
 * Tests the relay check, both called directly and run as the relay_check command. A check first
 * requests the health page and then a pull of at most one op. It answers the version from the
 * health page, or the pull's error as "status: message". It never writes the session's state file.
 * A health page that is not JSON stops the check after one request, and a bad address or dataset
 * fails before any request is sent.
 */
#include <gtest/gtest.h>

#include "fakes/relay/fake_relay.h"
#include "relay/check.h"
#include "relay/commands.h"
#include "relay_support.h"
#include "store/test_data_dir.h"
#include "support/dispatch.h"

namespace kvl::relay {
namespace {

// With health_status 0 the fake's own health page answers "fake-relay". A 404, a non-string "ver"
// or an array body still passes with "?", and an empty "ver" passes as "". A failing pull turns
// the answer into its status and error field: 401 with {"error":"nope"} ends in "401: nope", and
// 500 with an empty body ends after the colon.
TEST(RelayCheck, AnswersTheVersionOnceTheOneOpPullPasses) {
  struct Case {
    int health_status;
    std::string health_body;  // "" for the relay's own
    int pull_status;          // 0 for the relay's own
    std::string pull_body;
    std::string answer;
    bool ok;
  } cases[] = {
      {0, "", 0, "", "fake-relay", true},
      {404, R"({"status":"missing"})", 0, "", "?", true},
      {200, R"({"ver":5})", 0, "", "?", true},
      {200, R"({"ver":""})", 0, "", "", true},
      {200, R"(["ver"])", 0, "", "?", true},
      {200, R"({"ver":"2.1"})", 401, R"({"error":"nope"})", "중계 401: nope", false},
      {200, R"({"ver":"2.1"})", 500, "", "중계 500: ", false},
  };
  for (const auto& c : cases) {
    // Several cases share statuses, so the bodies label each failure.
    SCOPED_TRACE(c.health_body + " / " + c.pull_body);
    // A fresh relay and temp folder per case keep the request list and the state path empty at the
    // start.
    fakes::FakeRelay relay;
    ASSERT_TRUE(relay.start());
    testing::TempDir dir;
    RelaySession session = testing::test_session(dir.path(), relay.url());
    if (c.health_status) relay.answer("/v1/health", c.health_status, c.health_body);
    if (c.pull_status) relay.answer("/v1/pull", c.pull_status, c.pull_body);
    auto version = relay_check_body(session);
    ASSERT_EQ(version.ok(), c.ok);
    // Success compares the version and failure compares the error message, both against the one
    // answer column.
    EXPECT_EQ(version.ok() ? *version : version.error().message, c.answer);
    std::vector<std::string> targets;
    for (const auto& r : relay.requests()) targets.push_back(r.target());
    // Both requests go out in every case, even after a 404 health page. The pull asks from 0 for
    // one op of the dotted dataset name.
    EXPECT_EQ(targets, (std::vector<std::string>{"/v1/health",
                                                 "/v1/pull?since=0&limit=1&ds=kvl.library"}));
    // A check leaves no cursor behind.
    EXPECT_FALSE(std::filesystem::exists(session.state_path));
  }
}

// The server answered 200, but a body that does not parse fails as unreachable, and the pull is
// never sent.
TEST(RelayCheck, AHealthPageThatIsNotJsonFailsAlthoughTheServerAnswered) {
  fakes::FakeRelay relay;
  ASSERT_TRUE(relay.start());
  testing::TempDir dir;
  relay.answer("/v1/health", 200, "<html><body>relay</body></html>");
  auto version = relay_check_body(testing::test_session(dir.path(), relay.url()));
  ASSERT_FALSE(version.ok());
  EXPECT_TRUE(version.error().message.starts_with("중계에 닿지 못함: ")) << version.error().message;
  EXPECT_EQ(relay.requests().size(), 1u);
}

// Validation through the dispatcher happens before any network request, and a valid call then
// answers the version as a JSON string.
TEST(RelayCheck, ABadAddressOrDatasetSendsNothing) {
  kvl::testing::test_data_dir();
  fakes::FakeRelay relay;
  ASSERT_TRUE(relay.start());
  testing::TempDir dir;
  NullHost host;
  Dispatcher dispatcher{host};
  register_relay_commands(dispatcher);
  std::string root = (dir.path() / "root").string();
  struct Case {
    std::string ds;
    std::string url;
    std::string error;
  } cases[] = {
      {"apps/kvl/library", "ftp://" + relay.url().substr(7), "중계 주소는 http(s):// 로 시작해야 합니다"},
      {"apps/kvl/Library", relay.url(), "bad dataset: apps/kvl/Library"},
  };
  for (const auto& c : cases) {
    Answer answer =
        start_command(dispatcher, "relay_check", {{"root", root}, {"ds", c.ds}, {"url", c.url}}).get();
    EXPECT_EQ(answer.kind, Answer::Kind::Error);
    EXPECT_EQ(answer.body, c.error);
  }
  // Neither rejected case reached the relay.
  EXPECT_TRUE(relay.requests().empty());
  Answer ok = start_command(dispatcher, "relay_check",
                            {{"root", root}, {"ds", "apps/kvl/library"}, {"url", relay.url()}})
                  .get();
  // The body is the version quoted as JSON.
  EXPECT_EQ(ok.body, R"("fake-relay")");
}

}  // namespace
}  // namespace kvl::relay
