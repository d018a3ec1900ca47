/*
 * Tests the relay_round command through the dispatcher against a fake relay. A round answers its
 * up/down counts as JSON and files pulled ops in a relayed log, while a bad address or a failing
 * pull answers an Error with its text.
 */
#include "relay/commands.h"

#include <gtest/gtest.h>

#include "fakes/relay/fake_relay.h"
#include "relay_support.h"
#include "store/test_data_dir.h"
#include "support/dispatch.h"
#include "tavro-sync/conflict_copies.h"
#include "tavro-sync/context.h"

namespace kvl {
namespace {

class RelayCommands : public ::testing::Test {
 protected:
  // Registered in the constructor, so every test's calls find the relay commands.
  RelayCommands() { register_relay_commands(dispatcher); }
  void SetUp() override {
    kvl::testing::test_data_dir();
    ASSERT_TRUE(relay.start());
  }
  Answer call(std::string_view name, const json& args) {
    auto answer = start_command(dispatcher, name, args);
    // EXPECT rather than ASSERT because the function returns a value; a timeout is recorded and
    // get still waits.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return answer.get();
  }

  fakes::FakeRelay relay;
  relay::testing::TempDir dir;
  // Initialized after dir, which is declared first.
  std::string root = (dir.path() / "root").string();
  NullHost host;
  // Declared after host, which it binds, so host is constructed first.
  Dispatcher dispatcher{host};
};

TEST_F(RelayCommands, ARoundAnswersItsCountsAndASessionErrorItsText) {
  relay.add_op("kvl.library", "dev-b", relay::testing::record("r", "1", relay::testing::stamp(1, "dev-b")));
  // The trailing slash on the URL is accepted.
  Answer round = call("relay_round", {{"root", root}, {"ds", "apps/kvl/library"}, {"url", relay.url() + "/"}});
  EXPECT_EQ(round.kind, Answer::Kind::Json);
  // up is 0 because this device wrote nothing; down is 1 for dev-b's op.
  EXPECT_EQ(round.body, R"({"up":0,"down":1,"gap":false})");
  auto names = sync::list_log_files(dir.path() / "root/apps/kvl/library/log");
  ASSERT_TRUE(names.ok());
  ASSERT_EQ(names->size(), 1u);
  EXPECT_TRUE(sync::is_relayed_log_name(names->front())) << names->front();

  Answer bad = call("relay_round", {{"root", root}, {"ds", "apps/kvl/library"}, {"url", "relay"}});
  EXPECT_EQ(bad.kind, Answer::Kind::Error);
  EXPECT_EQ(bad.body, "중계 주소는 http(s):// 로 시작해야 합니다");

  // From here the pull answers 500 with an empty body.
  relay.reject("/v1/pull", 500, "");
  Answer refused = call("relay_round", {{"root", root}, {"ds", "apps/kvl/library"}, {"url", relay.url()}});
  EXPECT_EQ(refused.kind, Answer::Kind::Error);
  EXPECT_EQ(refused.body, "중계 500: ");
}

}  // namespace
}  // namespace kvl
