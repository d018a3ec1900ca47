#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <random>
#include <regex>
#include <thread>

#include "fakes/relay/fake_relay.h"
#include "relay/apply.h"
#include "relay/round.h"
#include "relay_support.h"
#include "sync/sync_fixtures.h"
#include "tavro-sync/app.h"
#include "tavro-sync/line_stamp.h"
#include "tavro-sync/store.h"

namespace kvl::relay {
namespace {

using testing::header;
using testing::log_path;
using testing::read_file;
using testing::record;
using testing::stamp;
using testing::write_file;

constexpr const char* kDs = "kvl.library";

std::string own_line(int n) {
  return record("r" + std::to_string(n), "\"v" + std::to_string(n) + "\"", stamp(n, "dev-a"));
}
std::string other_line(int n, std::string_view dev = "dev-b") {
  return record("o" + std::to_string(n), "\"w\"", stamp(n, dev));
}
std::string pull_target(int64_t since) {
  return "/v1/pull?since=" + std::to_string(since) + "&ds=kvl.library&limit=1000";
}

// dev-a's log of `lines`, below its header.
void write_dev_a_log(const RelaySession& s, const std::vector<std::string>& lines) {
  std::string text = header("dev-a") + "\n";
  for (const auto& l : lines) text += l + "\n";
  write_file(log_path(s, "dev-a"), text);
}

class RelayRound : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relay.start());
    session = testing::test_session(dir.path(), relay.url());
  }

  void write_own_log(const std::vector<std::string>& lines) { write_dev_a_log(session, lines); }
  std::vector<std::string> push_bodies() const {
    std::vector<std::string> out;
    for (const auto& r : relay.requests()) {
      if (r.path == "/v1/push") out.push_back(r.body);
    }
    return out;
  }

  fakes::FakeRelay relay;
  testing::TempDir dir;
  RelaySession session;
};

TEST(RelayPending, OffersOwnLinesNewerThanTheAckInFileOrder) {
  std::string acked = stamp(5, "dev-a");
  std::string tavro_clip = record("p", "\"tavro\"", stamp(7, "dev-a"));
  std::string inner = R"({"r":"q","f":"x","v":{"t":")" + stamp(9, "dev-a") + R"("},"t":")" +
                      stamp(1, "dev-a") + R"("})";
  std::string header_with_stamp = R"({"tavro":"log","v":1,"t":")" + stamp(8, "dev-a") + R"("})";
  std::string text = header("dev-a") + "\n" + own_line(4) + "\n" + own_line(5) + "\n" + own_line(6) + "\r\n" + other_line(7) + "\n" +
                     tavro_clip + "\n" + R"({"r":"x","v":null})" + "\n" +
                     R"({"r":"x","v":null,"t":"open)" + "\n" + header_with_stamp + "\n" + inner +
                     "\n" + record("z", "1", stamp(6, "dev-ab")) + "\n" + own_line(10) +
                     "\r";  // an open last line loses its carriage return like any other
  auto pending = pending_own_lines(text, acked, "dev-a");
  std::vector<std::string> lines;
  for (const auto& p : pending) lines.emplace_back(p.line);
  // `inner` is known by its own stamp, below the ack, not by the one its value holds.
  EXPECT_EQ(lines, (std::vector<std::string>{own_line(6), tavro_clip, own_line(10)}));
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[2].stamp, stamp(10, "dev-a"));
  auto above = pending_own_lines(text, stamp(0, "dev-a"), "dev-a");
  ASSERT_GE(above.size(), 3u);
  EXPECT_EQ(above[2].line, own_line(6));  // own lines 4, 5, 6
  EXPECT_NE(std::find_if(above.begin(), above.end(),
                         [&](const PendingLine& p) { return p.line == inner; }),
            above.end());

  // An empty ack offers every own line with a stamp.
  EXPECT_EQ(pending_own_lines(own_line(1) + "\n" + own_line(2), "", "dev-a").size(), 2u);
}

TEST_F(RelayRound, PushesPendingLinesInStampOrderInBatchesOf500) {
  std::vector<std::string> lines;
  for (int i = 0; i < 1001; ++i) lines.push_back(own_line(i));
  std::vector<std::string> shuffled = lines;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  // Equal stamps keep their file order (the relay keeps only the first of the two).
  std::string twin = record("twin", "1", stamp(1000, "dev-a"));
  shuffled.push_back(twin);
  lines.push_back(twin);
  shuffled.push_back(other_line(2000));
  write_own_log(shuffled);

  auto result = relay_round_body(session);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(*result, (RelayRoundResult{1002, 0, false, {}}));

  std::vector<fakes::RecordedRequest> pushes;
  for (const auto& r : relay.requests()) {
    if (r.path == "/v1/push") pushes.push_back(r);
  }
  ASSERT_EQ(pushes.size(), 3u);
  std::vector<std::string> sent;
  size_t sizes[3];
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pushes[i].raw_body.substr(0, 10),
              std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
    EXPECT_EQ(pushes[i].header("Content-Type"), "application/json");
    EXPECT_EQ(pushes[i].header("Content-Encoding"), "gzip");
    EXPECT_EQ(fakes::gunzip(pushes[i].raw_body), pushes[i].body);
    auto batch = json::parse(pushes[i].body);
    EXPECT_EQ(batch["dev"], "dev-a");
    sizes[i] = batch["ops"].size();
    for (const auto& op : batch["ops"]) {
      EXPECT_EQ(op["ds"], kDs);
      sent.push_back(op["line"]);
    }
  }
  EXPECT_EQ(sizes[0], 500u);
  EXPECT_EQ(sizes[1], 500u);
  EXPECT_EQ(sizes[2], 2u);
  EXPECT_EQ(sent, lines);
  EXPECT_EQ(pushes[2].body,
            R"({"dev":"dev-a","ops":[{"ds":"kvl.library","line":)" + json(lines[1000]).dump() +
                R"(},{"ds":"kvl.library","line":)" + json(twin).dump() + "}]}");

  EXPECT_EQ(load_relay_state(session.state_path),
            (RelayState{relay.epoch(kDs), stamp(1000, "dev-a"), 1001}));
  auto again = relay_round_body(session);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, (RelayRoundResult{0, 0, false, {}}));
  EXPECT_EQ(push_bodies().size(), 3u);
}

TEST_F(RelayRound, PullsOtherDevicesLinesOnceAndAnswersTheCounts) {
  for (int i = 1; i <= 3; ++i) relay.add_op(kDs, "dev-b", other_line(i));
  relay.add_op(kDs, "dev-c", other_line(4, "dev-c"));
  relay.add_op(kDs, "dev-a", own_line(5));  // echoed back: never appended
  auto result = relay_round_body(session);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(*result, (RelayRoundResult{0, 4, false, {}}));
  ordered_json answer = *result;
  EXPECT_EQ(dump_json(answer), R"({"up":0,"down":4,"gap":false})");
  EXPECT_EQ(read_file(testing::relayed_path(session)),
            header("dev-a") + "\n" + other_line(1) + "\n" + other_line(2) + "\n" + other_line(3) +
                "\n" + other_line(4, "dev-c") + "\n");
  EXPECT_FALSE(std::filesystem::exists(log_path(session, "dev-a")));
  EXPECT_EQ(relay.targets("/v1/pull"), (std::vector<std::string>{pull_target(0)}));

  // The next round asks after the saved cursor and appends nothing.
  auto again = relay_round_body(session);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->down, 0u);
  EXPECT_EQ(relay.targets("/v1/pull").back(), pull_target(5));
}

TEST_F(RelayRound, WithoutAnOwnLogOrWithOnlyAHeaderNothingIsPushed) {
  for (bool header_only : {false, true}) {
    if (header_only) write_own_log({});
    auto result = relay_round_body(session);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->up, 0u);
  }
  write_file(log_path(session, "dev-a"), "\xff" + own_line(1) + "\n");  // not UTF-8
  ASSERT_TRUE(relay_round_body(session).ok());
  EXPECT_TRUE(push_bodies().empty());
  EXPECT_EQ(relay.targets("/v1/pull").size(), 3u);
}

TEST_F(RelayRound, EpochChangesEmptyTheAckAndStartThePullOver) {
  struct Case {
    std::string name;
    RelayState saved;
    int own_lines;
    std::string canned_pull;  // answered to the first pull only; "" for the relay's own
    bool canned_always;
    std::vector<int64_t> sinces;
    RelayState expected;  // "*" as epoch: the relay's own
    uint64_t down;
  } cases[] = {
      {"first round on a fresh state", {"", "", 0}, 2, "", false, {0},
       {"*", stamp(2, "dev-a"), 2}, 0},
      // Saved before any epoch was seen (rounds failing while the stream ran): the numbers may
      // be a store's the relay no longer has, so the first epoch starts over.
      {"ack without an epoch", {"", stamp(1, "dev-a"), 9}, 2, "", false, {0}, {"*", "", 1}, 0},
      {"cursor without an epoch", {"", "", 9}, 0, "", false, {9, 0}, {"*", "", 2}, 2},
      // The renewed relay's ack covers only the line just pushed: it is not taken.
      {"push sees a new epoch", {"epoch-0", stamp(1, "dev-a"), 7}, 2, "", false, {0},
       {"*", "", 1}, 0},
      // "*" in the canned page: the relay's own epoch, which the page announces as new.
      {"page of a new epoch is dropped", {"epoch-0", "", 5}, 0,
       R"({"epoch":"*","ops":[{"kind":"op","seq":1,"dev":"dev-z","line":)" +
           json(other_line(1, "dev-z")).dump() + R"(}],"next":99,"more":false})",
       false, {5, 0}, {"*", "", 2}, 2},
      {"missing epoch is a change", {"epoch-1", stamp(1, "dev-a"), 5}, 0, R"({"ops":[],"next":3})", true, {5, 0},
       {"", "", 3}, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeRelay fresh;
    ASSERT_TRUE(fresh.start());
    testing::TempDir d;
    RelaySession s = testing::test_session(d.path(), fresh.url());
    std::string own = header("dev-a") + "\n";
    for (int i = 1; i <= c.own_lines; ++i) own += own_line(i) + "\n";
    write_file(log_path(s, "dev-a"), own);
    if (c.own_lines == 0) {
      fresh.add_op(kDs, "dev-b", other_line(1));
      fresh.add_op(kDs, "dev-b", other_line(2));
    }
    if (!c.canned_pull.empty()) {
      std::string canned = c.canned_pull;
      if (auto star = canned.find(R"("epoch":"*")"); star != std::string::npos) {
        canned.replace(star, 11, R"("epoch":)" + json(fresh.epoch(kDs)).dump());
      }
      fresh.answer("/v1/pull", 200, canned, 0, c.canned_always ? -1 : 1);
    }
    save_relay_state(s.state_path, c.saved);

    auto result = relay_round_body(s);
    ASSERT_TRUE(result.ok()) << result.error().message;
    std::vector<std::string> expected_targets;
    for (int64_t since : c.sinces) expected_targets.push_back(pull_target(since));
    EXPECT_EQ(fresh.targets("/v1/pull"), expected_targets);
    RelayState expected = c.expected;
    if (expected.epoch == "*") expected.epoch = fresh.epoch(kDs);
    EXPECT_EQ(load_relay_state(s.state_path), expected);
    EXPECT_EQ(result->down, c.down);
    EXPECT_FALSE(std::filesystem::exists(log_path(s, "dev-z")));
  }
}

TEST_F(RelayRound, ARelayRenewedWhilePushingGetsTheWholeOwnLogNextRound) {
  std::string own = header("dev-a") + "\n";
  for (int i = 1; i <= 3; ++i) own += own_line(i) + "\n";
  write_file(log_path(session, "dev-a"), own);
  ASSERT_TRUE(relay_round_body(session).ok());
  relay.reset_epoch(kDs);
  write_file(log_path(session, "dev-a"), own + own_line(4) + "\n");

  auto renewed = relay_round_body(session);
  ASSERT_TRUE(renewed.ok()) << renewed.error().message;
  EXPECT_EQ(renewed->up, 1u);
  auto next = relay_round_body(session);
  ASSERT_TRUE(next.ok()) << next.error().message;
  EXPECT_EQ(next->up, 4u);
  std::vector<std::pair<std::string, std::string>> held;
  for (int i : {4, 1, 2, 3}) held.emplace_back("dev-a", own_line(i));
  EXPECT_EQ(relay.lines(kDs), held);
  EXPECT_EQ(load_relay_state(session.state_path).acked, stamp(4, "dev-a"));
}

TEST_F(RelayRound, AGonePullAsksAgainFromJustBeforeTheOldestOp) {
  struct Case {
    std::string body;
    int64_t since;
  } cases[] = {
      {R"({"oldest":5000})", 4999},
      {R"({"oldest":0})", -1},
      {"", 0},
      {"<html>gone</html>", 0},
      {R"({"oldest":2.5})", 0},
      {R"({"oldest":"5000"})", 0},
      {R"({"oldest":-9223372036854775808})", INT64_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    relay.clear_requests();
    relay.clear_answers();
    relay.answer("/v1/pull", 410, c.body, 0, 1);
    save_relay_state(session.state_path, {});
    auto result = relay_round_body(session);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(result->gap);
    EXPECT_EQ(relay.targets("/v1/pull"),
              (std::vector<std::string>{pull_target(0), pull_target(c.since)}));
    EXPECT_EQ(load_relay_state(session.state_path).cursor, c.since);
  }

  // The relay's own prune point answers the same way.
  relay.clear_requests();
  relay.clear_answers();
  for (int i = 1; i <= 5; ++i) relay.add_op(kDs, "dev-b", other_line(i));
  relay.prune(kDs, 4);
  save_relay_state(session.state_path, {});
  auto result = relay_round_body(session);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, (RelayRoundResult{0, 2, true, {}}));
  EXPECT_EQ(relay.targets("/v1/pull"),
            (std::vector<std::string>{pull_target(0), pull_target(3)}));
}

TEST_F(RelayRound, MorePagesAreFetchedUntilTheRelayHasNoneOrTwoHundredRequestsAreSent) {
  struct Case {
    std::string page;
    std::vector<int64_t> first_sinces;
    int64_t saved_cursor;
  } cases[] = {
      {R"({"epoch":"e","ops":[],"more":true})", {0, 0}, 0},
      {R"({"epoch":"e","ops":[],"next":77,"more":true})", {0, 77}, 77},
  };
  for (const auto& c : cases) {
    relay.clear_requests();
    relay.clear_answers();
    relay.answer("/v1/pull", 200, c.page);
    save_relay_state(session.state_path, {});
    auto result = relay_round_body(session);
    ASSERT_TRUE(result.ok());
    auto targets = relay.targets("/v1/pull");
    ASSERT_EQ(targets.size(), 200u);
    EXPECT_EQ(targets[0], pull_target(c.first_sinces[0]));
    EXPECT_EQ(targets[199], pull_target(c.first_sinces[1]));
    EXPECT_EQ(load_relay_state(session.state_path), (RelayState{"e", "", c.saved_cursor}));
  }

  // Real paging: 2500 ops in pages of 1000.
  relay.clear_requests();
  relay.clear_answers();
  save_relay_state(session.state_path, {});
  for (int i = 1; i <= 2500; ++i) relay.add_op(kDs, "dev-b", other_line(i));
  auto result = relay_round_body(session);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->down, 2500u);
  EXPECT_EQ(relay.targets("/v1/pull"),
            (std::vector<std::string>{pull_target(0), pull_target(1000), pull_target(2000)}));
}

TEST_F(RelayRound, OnlyValidOpsOfKindOpOrNoKindAreAppliedAndTheCursorMovesPastAll) {
  std::string lines[8];
  for (int i = 0; i < 8; ++i) lines[i] = json(other_line(i + 1)).dump();
  relay.inject(kDs, R"({"kind":"hint","seq":1,"dev":"dev-b","line":)" + lines[0] + "}");
  relay.inject(kDs, R"({"kind":"OP","seq":2,"dev":"dev-b","line":)" + lines[1] + "}");
  relay.inject(kDs, R"({"kind":"op","seq":3,"dev":"dev-b","line":)" + lines[2] + "}");
  relay.inject(kDs, R"({"seq":4,"dev":"dev-b","line":)" + lines[3] + "}");
  relay.inject(kDs, R"({"kind":"op","dev":"dev-b","line":)" + lines[4] + "}");
  relay.inject(kDs, R"({"kind":"op","seq":"6","dev":"dev-b","line":)" + lines[5] + "}");
  relay.inject(kDs, R"({"kind":"op","seq":7,"seq":7,"dev":"dev-b","line":)" + lines[6] + "}");
  relay.inject(kDs, R"("not an op")");
  relay.inject(kDs, R"({"kind":"","seq":9,"dev":"dev-b","line":)" + lines[7] + "}");
  auto result = relay_round_body(session);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->down, 3u);
  EXPECT_EQ(read_file(testing::relayed_path(session)), header("dev-a") + "\n" + other_line(3) +
                                                          "\n" + other_line(4) + "\n" +
                                                          other_line(8) + "\n");
  EXPECT_EQ(load_relay_state(session.state_path).cursor, 9);
}

// An acknowledgement that this device's lines can never pass (the reserved year, fields out of
// range, a text that is no stamp, a stamp above every own line) would stop its pushes for
// good: such a saved state reads as empty, and such a reply counts only the lines offered.
TEST_F(RelayRound, AnAckNoOwnLineCanPassNeverStopsThePushes) {
  const std::vector<std::string> acks = {
      "9999-12-31T23:59:59.999Z/9999/dev-a", "9998-13-01T00:00:00.000Z/0000/dev-a",
      "2024-05-01T99:00:00.000Z/0000/dev-a", "zzz", "5000-01-01T00:00:00.000Z/0000/dev-a",
      stamp(4, "dev-a")};
  for (const std::string& ack : acks) {
    SCOPED_TRACE(ack);
    fakes::FakeRelay fresh;
    ASSERT_TRUE(fresh.start());
    testing::TempDir d;
    RelaySession s = testing::test_session(d.path(), fresh.url());
    write_file(log_path(s, "dev-a"), header("dev-a") + "\n" + own_line(1) + "\n" + own_line(2) + "\n");
    fresh.inject_hint(kDs);  // the relay's store, and so its epoch, exists
    save_relay_state(s.state_path, {fresh.epoch(kDs), ack, 0});
    auto result = relay_round_body(s);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->up, 2u);
    EXPECT_EQ(fresh.lines(kDs).size(), 2u);
    EXPECT_EQ(load_relay_state(s.state_path).acked, stamp(2, "dev-a"));

    // A relay that acknowledges such a stamp holds the lines offered, and no more: the state
    // takes the last of them, never the stamp, and the next own line still goes out.
    if (ack == stamp(4, "dev-a")) continue;
    fresh.answer("/v1/push", 200,
                 R"({"epoch":)" + json(fresh.epoch(kDs)).dump() + R"(,"acked_t":{"kvl.library":)" +
                     json(ack).dump() + "}}");
    std::string text = header("dev-a") + "\n" + own_line(1) + "\n" + own_line(2) + "\n" + own_line(3) + "\n";
    write_file(log_path(s, "dev-a"), text);
    ASSERT_TRUE(relay_round_body(s).ok());
    EXPECT_EQ(load_relay_state(s.state_path).acked, stamp(3, "dev-a"));
    write_file(log_path(s, "dev-a"), text + own_line(5) + "\n");
    auto next = relay_round_body(s);
    ASSERT_TRUE(next.ok()) << next.error().message;
    EXPECT_EQ(next->up, 1u);
    EXPECT_EQ(load_relay_state(s.state_path).acked, stamp(5, "dev-a"));
  }
}

// An ack names a line of this device, however far ahead its clock ran when it wrote it: taken,
// the next round offers nothing. A line more than a century ahead, which no real clock writes,
// is a bad line: never offered, and an ack of it is neither kept nor taken, so it holds back no
// later own line.
TEST_F(RelayRound, AnAckOfAnOwnLineIsTakenWhateverItsLeadUpToACentury) {
  const std::int64_t now = 1'714'555'800'000;  // 2024-05-01T09:30:00Z
  const std::int64_t day = 86'400'000;
  session.now_ms = [now] { return now; };
  auto own_at = [](std::string key, std::int64_t ms) {
    return record(key, "1", sync::format_stamp(ms, 0, "dev-a"));
  };
  const std::string planted = record("p", "1", "5000-01-01T00:00:00.000Z/0000/dev-a");
  write_own_log({own_line(1), own_at("ahead", now + 2 * day), own_at("years", now + 5 * 365 * day),
                 planted});
  auto first = relay_round_body(session);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(first->up, 3u);
  EXPECT_EQ(load_relay_state(session.state_path).acked,
            sync::format_stamp(now + 5 * 365 * day, 0, "dev-a"));
  for (int again = 0; again < 2; ++again) {
    auto next = relay_round_body(session);
    ASSERT_TRUE(next.ok()) << next.error().message;
    EXPECT_EQ(next->up, 0u) << again;
  }
  // The clock set right, the program stamps above its own log: the next line goes out.
  const std::string later = own_at("later", now + 5 * 365 * day + 1);
  write_own_log({own_line(1), own_at("ahead", now + 2 * day), own_at("years", now + 5 * 365 * day),
                 planted, later});
  auto after = relay_round_body(session);
  ASSERT_TRUE(after.ok()) << after.error().message;
  EXPECT_EQ(after->up, 1u);
  std::vector<std::string> held;
  for (const auto& [dev, line] : relay.lines(kDs)) held.push_back(line);
  EXPECT_NE(std::find(held.begin(), held.end(), later), held.end());
  EXPECT_EQ(std::find(held.begin(), held.end(), planted), held.end());

  // A saved ack of the planted line reads as empty; a relay answering it is not followed.
  save_relay_state(session.state_path, {relay.epoch(kDs), "5000-01-01T00:00:00.000Z/0000/dev-a", 0});
  relay.answer("/v1/push", 200,
               R"({"epoch":)" + json(relay.epoch(kDs)).dump() +
                   R"(,"acked_t":{"kvl.library":"5000-01-01T00:00:00.000Z/0000/dev-a"}})");
  auto planted_ack = relay_round_body(session);
  ASSERT_TRUE(planted_ack.ok()) << planted_ack.error().message;
  EXPECT_EQ(planted_ack->up, 4u);
  // What it acknowledged of the lines offered counts, so the next round offers nothing.
  EXPECT_EQ(load_relay_state(session.state_path).acked, sync::own_stamp(later).value_or(""));
  auto settled = relay_round_body(session);
  ASSERT_TRUE(settled.ok()) << settled.error().message;
  EXPECT_EQ(settled->up, 0u);
}

// A device's clock followed a line most of a century ahead, it wrote and the relay took those
// lines; then its wall clock was set back, so they lie past its ceiling now while the relay
// acknowledges them. The rounds settle: one offers the own lines below the ceiling once, the
// next offers nothing, and every line written since goes out, once.
void expect_two_rounds_push_nothing(const RelaySession& s) {
  for (int again = 0; again < 2; ++again) {
    auto next = relay_round_body(s);
    ASSERT_TRUE(next.ok()) << next.error().message;
    EXPECT_EQ(next->up, 0u) << again;
  }
}

TEST_F(RelayRound, OwnLinesPastAClockSetBackLeaveThePushesSettledAndLaterLinesGoOut) {
  const std::int64_t right = 1'714'555'800'000;  // 2024-05-01T09:30:00Z
  const std::int64_t day = 86'400'000;
  const std::int64_t hour = 3'600'000;
  struct Case {
    const char* what;
    std::int64_t set_back_to;
  };
  const Case cases[] = {{"set back two days", right - 2 * day}, {"reset to 1970", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::FakeRelay fresh;
    ASSERT_TRUE(fresh.start());
    testing::TempDir d;
    RelaySession s = testing::test_session(d.path(), fresh.url());
    std::int64_t now = right;
    s.now_ms = [&now] { return now; };
    auto own_at = [](std::string key, std::int64_t ms, std::uint32_t counter) {
      return record(key, "1", sync::format_stamp(ms, counter, "dev-a"));
    };
    std::vector<std::string> lines = {own_at("before", right - hour, 0),
                                      own_at("far", right + sync::kMaxStampLeadMs - day, 0)};
    auto write_log = [&] { write_dev_a_log(s, lines); };
    write_log();
    auto first = relay_round_body(s);
    ASSERT_TRUE(first.ok()) << first.error().message;
    ASSERT_EQ(first->up, 2u);

    now = c.set_back_to;
    // Stamped above the own lines below the ceiling, below the far one.
    lines.push_back(own_at("since", right - hour, 2));
    write_log();
    auto once = relay_round_body(s);
    ASSERT_TRUE(once.ok()) << once.error().message;
    EXPECT_EQ(once->up, 2u);
    expect_two_rounds_push_nothing(s);
    lines.push_back(own_at("later", right - hour, 3));
    write_log();
    auto later = relay_round_body(s);
    ASSERT_TRUE(later.ok()) << later.error().message;
    EXPECT_EQ(later->up, 1u);
    std::vector<std::string> held;
    for (const auto& [dev, line] : fresh.lines(kDs)) held.push_back(line);
    EXPECT_EQ(held, lines);
  }
}

// An ack at or past the last line offered, whatever it names, says the relay holds that batch;
// an own line whose stamp no clock writes is a bad line for every reader and never goes out.
// Either way the rounds settle: the lines go out once, the next rounds offer nothing, and a
// line written later goes out alone.
TEST_F(RelayRound, PushesSettleWhateverTheRelayAcksAtOrPastTheLinesOffered) {
  const std::string month_13 = record("bad", "1", "2024-13-01T00:00:00.000Z/0000/dev-a");
  struct Case {
    const char* what;
    std::vector<std::string> extra;  // own lines besides 1 and 2
    std::string canned_ack;          // the relay's ack of every push; empty: its own
  };
  const Case cases[] = {
      {"an own line of month 13 above the others", {month_13}, ""},
      {"an ack of an own stamp at hour 25", {}, "2024-05-01T25:00:00.000Z/0000/dev-a"},
      {"an ack of an own line past the ceiling the log no longer holds", {},
       "5000-01-01T00:00:00.000Z/0000/dev-a"},
      {"an ack of another device's later line", {}, stamp(9, "dev-b")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::FakeRelay fresh;
    ASSERT_TRUE(fresh.start());
    testing::TempDir d;
    RelaySession s = testing::test_session(d.path(), fresh.url());
    s.now_ms = [] { return std::int64_t{1'714'555'800'000}; };  // 2024-05-01T09:30:00Z
    if (!c.canned_ack.empty()) {
      fresh.answer("/v1/push", 200,
                   R"({"epoch":"","acked_t":{"kvl.library":)" + json(c.canned_ack).dump() + "}}");
    }
    std::vector<std::string> lines = {own_line(1), own_line(2)};
    lines.insert(lines.end(), c.extra.begin(), c.extra.end());
    auto write_log = [&] { write_dev_a_log(s, lines); };
    write_log();
    auto first = relay_round_body(s);
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(first->up, 2u);
    EXPECT_EQ(load_relay_state(s.state_path).acked, stamp(2, "dev-a"));
    expect_two_rounds_push_nothing(s);
    lines.push_back(own_line(3));
    write_log();
    auto later = relay_round_body(s);
    ASSERT_TRUE(later.ok()) << later.error().message;
    EXPECT_EQ(later->up, 1u);
    if (c.canned_ack.empty()) {
      std::vector<std::string> held;
      for (const auto& [dev, line] : fresh.lines(kDs)) held.push_back(line);
      EXPECT_EQ(held, (std::vector<std::string>{own_line(1), own_line(2), own_line(3)}));
    }
  }
}

// A link, special file or folder under another device's log name is never written: its lines
// land in this device's relayed log. One in the relayed log's place holds the lines back: the
// others are not lost, the file is named, and they come once it is a log again.
TEST(RelayRoundPlaces, ASpecialFileInALogsPlaceLosesNoLineAndIsNamed) {
  enum class Kind { Fifo, Folder, Link };
  for (bool at_relayed : {false, true}) {
    for (Kind kind : {Kind::Fifo, Kind::Folder, Kind::Link}) {
      SCOPED_TRACE(std::to_string(at_relayed) + "/" + std::to_string(static_cast<int>(kind)));
      fakes::FakeRelay relay;
      ASSERT_TRUE(relay.start());
      testing::TempDir dir;
      RelaySession session = testing::test_session(dir.path(), relay.url());
      for (int i = 1; i <= 2; ++i) relay.add_op(kDs, "dev-b", other_line(i));
      relay.add_op(kDs, "dev-c", other_line(3, "dev-c"));
      relay.add_op(kDs, "dev-d", other_line(4, "dev-d"));
      const auto place = at_relayed ? testing::relayed_path(session) : log_path(session, "dev-c");
      const auto outside = dir.path() / "outside.txt";
      write_file(outside, "private\n");
      std::filesystem::create_directories(place.parent_path());
      switch (kind) {
        case Kind::Fifo: ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); break;
        case Kind::Folder: std::filesystem::create_directory(place); break;
        case Kind::Link: std::filesystem::create_symlink(outside, place); break;
      }
      const std::string all = header("dev-a") + "\n" + other_line(1) + "\n" + other_line(2) +
                              "\n" + other_line(3, "dev-c") + "\n" + other_line(4, "dev-d") + "\n";

      auto first = relay_round_body(session);
      ASSERT_TRUE(first.ok()) << first.error().message;
      EXPECT_EQ(read_file(outside), "private\n");
      if (!at_relayed) {
        EXPECT_EQ(first->down, 4u);
        EXPECT_TRUE(first->skipped.empty());
        EXPECT_EQ(read_file(testing::relayed_path(session)), all);
        EXPECT_EQ(load_relay_state(session.state_path).cursor, 4);
        continue;
      }
      EXPECT_EQ(first->down, 0u);
      const std::string name = place.filename();
      EXPECT_EQ(first->skipped, std::vector<std::string>{name});
      EXPECT_EQ(load_relay_state(session.state_path).cursor, 0);

      std::filesystem::remove(place);
      auto landed = relay_round_body(session);
      ASSERT_TRUE(landed.ok()) << landed.error().message;
      EXPECT_EQ(landed->down, 4u);
      EXPECT_TRUE(landed->skipped.empty());
      EXPECT_EQ(read_file(place), all);
      EXPECT_EQ(load_relay_state(session.state_path).cursor, 4);
    }
  }
}

TEST_F(RelayRound, ARefusedThirdBatchLeavesTheStateSoTheNextRoundSendsAllAgain) {
  std::vector<std::string> lines;
  for (int i = 0; i < 1001; ++i) lines.push_back(own_line(i));
  write_own_log(lines);
  RelayState before{"epoch-1", "", 0};
  save_relay_state(session.state_path, before);
  std::string saved = read_file(session.state_path);
  relay.reject("/v1/push", 500, "boom", 2, 1);

  auto failed = relay_round_body(session);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "중계 500: boom");
  EXPECT_EQ(read_file(session.state_path), saved);
  EXPECT_TRUE(relay.targets("/v1/pull").empty());

  auto next = relay_round_body(session);
  ASSERT_TRUE(next.ok()) << next.error().message;
  EXPECT_EQ(next->up, 1001u);
  auto bodies = push_bodies();
  ASSERT_EQ(bodies.size(), 6u);
  EXPECT_EQ(bodies[3], bodies[0]);
  EXPECT_EQ(bodies[4], bodies[1]);
  EXPECT_EQ(relay.lines(kDs).size(), 1001u);
}

TEST_F(RelayRound, APullFailingAfterAnAppliedPageKeepsTheAppendedLinesButNotTheCursor) {
  std::string op = R"({"kind":"op","seq":1,"dev":"dev-b","line":)" + json(other_line(1)).dump() + "}";
  relay.answer("/v1/pull", 200, R"({"epoch":"e","ops":[)" + op + R"(],"next":1,"more":true})", 0, 1);
  relay.reject("/v1/pull", 503, "down", 1);
  auto result = relay_round_body(session);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "중계 503: down");
  EXPECT_EQ(read_file(testing::relayed_path(session)), header("dev-a") + "\n" + other_line(1) + "\n");
  EXPECT_FALSE(std::filesystem::exists(session.state_path));
}

TEST_F(RelayRound, RepliesThatAreNotJsonOrRefusedFailTheRound) {
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string prefix;
  } cases[] = {
      {"/v1/push", 200, "", "중계에 닿지 못함: "},
      {"/v1/push", 200, "<html>", "중계에 닿지 못함: "},
      {"/v1/push", 410, R"({"oldest":3})", "중계 410: "},
      {"/v1/pull", 200, "[1,", "중계에 닿지 못함: "},
      {"/v1/pull", 401, R"({"error":"nope"})", "중계 401: nope"},
  };
  write_own_log({own_line(1)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    relay.clear_answers();
    relay.answer(c.path, c.status, c.body);
    auto result = relay_round_body(session);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().message.starts_with(c.prefix)) << result.error().message;
    EXPECT_FALSE(std::filesystem::exists(session.state_path));
  }
}

// The push carries this device's lines: a redirect to another server must neither deliver
// them there nor take that server's acknowledgement for the relay's.
TEST_F(RelayRound, APushRedirectedToAnotherServerFailsAndSendsItNothing) {
  fakes::FakeRelay elsewhere;
  ASSERT_TRUE(elsewhere.start());
  write_own_log({own_line(1), own_line(2)});
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    relay.clear_answers();
    relay.redirect("/v1/push", status, elsewhere.url() + "/v1/push");
    auto result = relay_round_body(session);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().message.starts_with(
        "중계에 닿지 못함: refused to follow a redirect of a request with a body to another "
        "origin"))
        << result.error().message;
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_TRUE(elsewhere.lines(kDs).empty());
    EXPECT_FALSE(std::filesystem::exists(session.state_path));
  }
}

TEST_F(RelayRound, ARelayThatRequiresATokenRefusesARoundWithoutOne) {
  relay.require_token("t0ken");
  auto refused = relay_round_body(session);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "중계 401: unauthorized");
  session.relay_token = "t0ken";
  EXPECT_TRUE(relay_round_body(session).ok());
}

// The relay holds every request until hang(false), so a round that returns at all gave up on
// its own limit.
TEST_F(RelayRound, ARelayThatNeverAnswersFailsAfterTheRequestLimit) {
  relay.hang(true);
  auto result = relay_round_body(session, RoundOptions{std::chrono::milliseconds(300)});
  relay.hang(false);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().message.starts_with("중계에 닿지 못함: ")) << result.error().message;
}


// A data folder copied from another machine takes a new id there; the lines the old id wrote
// on this machine that the relay never acknowledged still reach it, once. Then the old id
// leaves the previous ids and its log is no longer read, though the join's history keeps it;
// a relay store that never acknowledged it (restarted empty) gets its lines again.
TEST_F(RelayRound, AnIdTakenOnAnotherMachineStillPushesTheOldIdsUnacknowledgedLinesThenEnds) {
  kvl::testing::TestDevice device(dir.path() / "data");
  device.now->store(1'714'608'000'000);  // 2024-05-02, after the old id's lines
  device.env.machine_id = [] { return std::string("machine-a"); };
  write_file(device.data / "tavro-device.json", R"({"dev":"old-0001","host":"pc"})" "\n");
  write_file(device.data / "tavro-machine.json",
             R"({"machine":")" + sync::machine_key("machine-b") + R"(","previous":[]})" "\n");
  const std::string root = (dir.path() / "root").string();
  const std::filesystem::path old_log = dir.path() / "root/apps/kvl/library/log/old-0001.jsonl";
  const std::string first = record("a", "1", stamp(1, "old-0001"));
  const std::string waiting = record("w", "2", stamp(2, "old-0001"));
  write_file(old_log, header("old-0001") + "\n" + first + "\n" + waiting + "\n");
  auto old_lines = [&] {
    std::vector<std::string> lines;
    for (const auto& [dev, line] : relay.lines(kDs)) {
      if (dev == "old-0001") lines.push_back(line);
    }
    return lines;
  };

  auto opened = open_relay_session(device.env, root, "apps/kvl/library", relay.url());
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_NE(opened->device_id, "old-0001");
  EXPECT_EQ(opened->previous_ids, std::vector<std::string>{"old-0001"});
  for (int round = 0; round < 2; ++round) {
    auto result = relay_round_body(*opened);
    ASSERT_TRUE(result.ok()) << result.error().message;
  }
  EXPECT_EQ(old_lines(), (std::vector<std::string>{first, waiting}));
  // The second round found it acknowledged and offered nothing.
  EXPECT_EQ(push_bodies().size(), 1u);
  auto record_now = sync::parse_machine_record(read_file(device.data / "tavro-machine.json"));
  ASSERT_TRUE(record_now.has_value());
  EXPECT_EQ(record_now->previous, std::vector<std::string>{});
  EXPECT_EQ(record_now->ended, std::vector<std::string>{"old-0001"});
  EXPECT_EQ(sync::previous_device_ids(device.data, opened->device_id),
            std::vector<std::string>{"old-0001"});

  // Acknowledged to its end, the log is left unread: a FIFO in its place is not even seen.
  std::filesystem::rename(old_log, dir.path() / "kept.jsonl");
  ASSERT_EQ(::mkfifo(old_log.c_str(), 0600), 0);
  auto reopened = open_relay_session(device.env, root, "apps/kvl/library", relay.url());
  ASSERT_TRUE(reopened.ok());
  auto quiet = relay_round_body(*reopened);
  ASSERT_TRUE(quiet.ok()) << quiet.error().message;
  EXPECT_EQ(quiet->skipped, std::vector<std::string>{});
  EXPECT_EQ(push_bodies().size(), 1u);

  std::filesystem::remove(old_log);
  std::filesystem::rename(dir.path() / "kept.jsonl", old_log);
  relay.reset_epoch();
  for (int round = 0; round < 2; ++round) ASSERT_TRUE(relay_round_body(*reopened).ok());
  EXPECT_EQ(old_lines(), (std::vector<std::string>{first, waiting}));
}

// The relay state is kept per relay and dataset, not per root: an earlier id whose log is
// absent from one root is not thereby done in another root of the same data folder.
TEST_F(RelayRound, APreviousIdsLogAbsentFromOneRootIsStillPushedFromAnother) {
  kvl::testing::TestDevice device(dir.path() / "data");
  device.now->store(1'714'608'000'000);
  write_file(device.data / "tavro-device.json", R"({"dev":"new-0002","host":"pc"})"
                                                "\n");
  write_file(device.data / "tavro-machine.json", R"({"machine":"","previous":["old-0001"]})"
                                                 "\n");
  const std::filesystem::path with_log = dir.path() / "with-log";
  const std::filesystem::path without = dir.path() / "without";
  const std::string line = record("a", "1", stamp(1, "old-0001"));
  write_file(with_log / "apps/kvl/library/log/old-0001.jsonl",
             header("old-0001") + "\n" + line + "\n");
  std::filesystem::create_directories(without / "apps/kvl/library/log");
  for (const std::filesystem::path& root : {without, with_log}) {
    auto opened = open_relay_session(device.env, root.string(), "apps/kvl/library", relay.url());
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    auto result = relay_round_body(*opened);
    ASSERT_TRUE(result.ok()) << result.error().message;
  }
  std::vector<std::string> old_lines;
  for (const auto& [dev, text] : relay.lines(kDs)) {
    if (dev == "old-0001") old_lines.push_back(text);
  }
  EXPECT_EQ(old_lines, std::vector<std::string>{line});
}

// A previous id's log that is a FIFO, a link or a folder is named and skipped: the round pulls
// what the relay holds and ends no id; a log that is gone ends its id.
TEST_F(RelayRound, APreviousIdsLogThatIsASpecialFileIsSkippedAndNamedAndThePullGoesOn) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;  // the log's place
    bool ends;
  };
  const std::filesystem::path outside = dir.path() / "outside.jsonl";
  write_file(outside, header("old-0001") + "\n" + record("x", "1", stamp(1, "old-0001")) + "\n");
  const std::vector<Case> cases = {
      {"a FIFO", [](const auto& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }, false},
      {"a link", [&](const auto& log) { std::filesystem::create_symlink(outside, log); }, false},
      {"a folder", [](const auto& log) { std::filesystem::create_directories(log); }, false},
      {"gone", [](const auto&) {}, true},
  };
  relay.add_op(kDs, "dev-b", other_line(5));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kvl::testing::TestDevice device(dir.path() / ("data" + std::to_string(n)));
    const std::filesystem::path root = dir.path() / ("root" + std::to_string(n++));
    device.now->store(1'714'608'000'000);
    write_file(device.data / "tavro-device.json", R"({"dev":"new-0002","host":"pc"})" "\n");
    write_file(device.data / "tavro-machine.json", R"({"machine":"","previous":["old-0001"]})" "\n");
    const auto log_dir = root / "apps/kvl/library/log";
    std::filesystem::create_directories(log_dir);
    c.make(log_dir / "old-0001.jsonl");
    auto opened = open_relay_session(device.env, root.string(), "apps/kvl/library", relay.url());
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    auto result = relay_round_body(*opened);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->down, 1u);
    EXPECT_EQ(result->skipped,
              c.ends ? std::vector<std::string>{} : std::vector<std::string>{"old-0001.jsonl"});
    auto record_now = sync::parse_machine_record(read_file(device.data / "tavro-machine.json"));
    ASSERT_TRUE(record_now.has_value());
    EXPECT_EQ(record_now->previous.empty(), c.ends);
  }
  EXPECT_TRUE(relay.lines(kDs).size() == 1u);  // nothing of the link's target went up
}

// Pulled again from the start (the relay state removed, a new relay store, the relayed log cut
// so that it lost its mark), the lines an earlier compaction filed come back into the relayed
// log; the next compaction drops them without filing them again: history grows with edits,
// never with pulls.
TEST_F(RelayRound, PullsFromTheStartAddNothingToTheRelayedHistory) {
  constexpr int kEdits = 450;
  auto edit = [](int n) {
    return record(n % 2 == 0 ? "song" : "album", "\"v" + std::to_string(n) + "\"",
                  stamp(n, "dev-d"));
  };
  auto push_all = [&] {
    for (int n = 0; n < kEdits; ++n) relay.add_op(kDs, "dev-d", edit(n));
  };
  const std::filesystem::path relayed = testing::relayed_path(session);
  const std::filesystem::path history = session.log_dir / "_history" / "dev-a.relayed-202405.jsonl";
  auto history_lines = [&] {
    const std::string text = read_file(history);
    return std::count(text.begin(), text.end(), '\n');
  };
  auto settle = [&] {
    for (int n = 0; n < 3; ++n) {
      auto result = relay_round_body(session);
      ASSERT_TRUE(result.ok()) << result.error().message;
    }
  };
  push_all();
  settle();
  ASSERT_EQ(history_lines(), kEdits - 2);
  const std::string settled = read_file(relayed);
  struct Step {
    const char* what;
    std::function<void()> pull_from_start;
  };
  const std::vector<Step> steps = {
      {"relay state removed", [&] { std::filesystem::remove(session.state_path); }},
      {"new relay store",
       [&] {
         relay.reset_epoch(kDs);
         push_all();
       }},
      {"relayed log cut", [&] { write_file(relayed, header("dev-a") + "\n"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.pull_from_start();
    relay.clear_requests();
    settle();
    const auto pulls = relay.targets("/v1/pull");
    EXPECT_NE(std::find(pulls.begin(), pulls.end(), pull_target(0)), pulls.end());
    EXPECT_EQ(history_lines(), kEdits - 2);
    // The two live lines, and the line the relay's mark names.
    const std::string text = read_file(relayed);
    EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 4) << text;
    EXPECT_NE(text.find(settled.substr(settled.find('\n') + 1)), std::string::npos) << text;
  }
}

// A data folder copied beside itself on one machine, both copies writing in the same
// milliseconds to one shared root and pushing to the relay: a third device that pulls from the
// relay gets every line, since the copy stamps under an id of its own.
TEST_F(RelayRound, ACopiedDataFolderOnOneMachineLosesNoLineOnTheWayToAThirdDevice) {
  const std::string ds = "apps/kvl/library";
  const std::filesystem::path shared = dir.path() / "shared";
  auto set = [](const std::string& key) {
    return std::vector<sync::OpIn>{sync::OpIn{key, std::string("name"), json(key)}};
  };
  kvl::testing::TestDevice original(dir.path() / "a");
  original.now->store(1'714'608'000'000);
  ASSERT_TRUE(sync::write_ops(original.context(shared), ds, set("start")).ok());
  std::filesystem::copy(original.data, dir.path() / "b", std::filesystem::copy_options::recursive);
  kvl::testing::TestDevice copy(dir.path() / "b");
  copy.now = original.now;  // one machine, one clock
  constexpr int kEach = 50;
  for (int i = 0; i < kEach; ++i) {
    ASSERT_TRUE(sync::write_ops(original.context(shared), ds, set("a" + std::to_string(i))).ok());
    ASSERT_TRUE(sync::write_ops(copy.context(shared), ds, set("b" + std::to_string(i))).ok());
  }
  for (kvl::testing::TestDevice* device : {&original, &copy}) {
    auto opened = open_relay_session(device->env, shared.string(), ds, relay.url());
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    auto pushed = relay_round_body(*opened);
    ASSERT_TRUE(pushed.ok()) << pushed.error().message;
  }
  EXPECT_NE(original.env.clock->device_id(), copy.env.clock->device_id());

  kvl::testing::TestDevice third(dir.path() / "c");
  third.now->store(1'714'608'000'000);
  const std::filesystem::path own_root = dir.path() / "third";
  auto opened = open_relay_session(third.env, own_root.string(), ds, relay.url());
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  ASSERT_TRUE(relay_round_body(*opened).ok());
  auto read = sync::read_dataset(third.context(own_root), ds);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(json::parse(read->records).size(), 2u * kEach + 1);
}


}  // namespace
}  // namespace kvl::relay

namespace kvl::relay {
namespace {

// What a folder synchroniser or a user does to the relayed log after its lines were applied.
struct Shrink {
  const char* name;
  // Given the log and its text after the first round (an older version).
  void (*apply)(const std::filesystem::path& log, const std::string& older);
};

const Shrink kShrinks[] = {
    {"restored to an older version",
     [](const std::filesystem::path& log, const std::string& older) {
       // Renamed over it, as a synchroniser writes a version it fetched.
       write_file(log.string() + ".older", older);
       std::filesystem::rename(log.string() + ".older", log);
     }},
    {"truncated in place",
     [](const std::filesystem::path& log, const std::string& older) {
       std::filesystem::resize_file(log, older.size());
     }},
    {"emptied", [](const std::filesystem::path& log, const std::string&) {
       std::filesystem::resize_file(log, 0);
     }},
    {"deleted", [](const std::filesystem::path& log, const std::string&) {
       std::filesystem::remove(log);
     }},
};

// A relay and a device whose relayed log took dev-b's line 1; `older` is that log as it was
// then, to be restored or cut back to once more lines came.
struct PulledOneLine {
  fakes::FakeRelay relay;
  bool started = relay.start();
  testing::TempDir dir;
  RelaySession session = testing::test_session(dir.path(), relay.url());
  std::string older;

  PulledOneLine() {
    EXPECT_TRUE(started);
    relay.add_op(kDs, "dev-b", other_line(1));
    EXPECT_TRUE(relay_round_body(session).ok());
    older = read_file(testing::relayed_path(session));
  }

  // A round started now, held by the relay once it asked for the page after `cursor`.
  std::future<Result<RelayRoundResult>> round_held_at_pull(int cursor) {
    relay.clear_requests();
    relay.hang(true);
    auto round = std::async(std::launch::async, [this] { return relay_round_body(session); });
    for (int i = 0; i < 2000 && relay.targets("/v1/pull").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(relay.targets("/v1/pull"), std::vector<std::string>{pull_target(cursor)});
    return round;
  }

  void expect_relayed(const std::vector<std::string>& lines) {
    const std::string text = read_file(testing::relayed_path(session));
    for (const std::string& line : lines) EXPECT_NE(text.find(line), std::string::npos) << line;
  }
};

// The saved cursor says the lines were applied; once the relayed log no longer holds them, the
// next round pulls from the start and nothing is lost. A round after that pulls from the
// cursor again.
TEST(RelayRoundLostLines, ARelayedLogThatShrankIsPulledAgainFromTheStart) {
  for (const Shrink& shrink : kShrinks) {
    SCOPED_TRACE(shrink.name);
    PulledOneLine world;
    auto& [relay, started, dir, session, older] = world;
    relay.add_op(kDs, "dev-b", other_line(2));
    relay.add_op(kDs, "dev-c", other_line(3, "dev-c"));
    ASSERT_TRUE(relay_round_body(session).ok());

    shrink.apply(testing::relayed_path(session), older);
    relay.clear_requests();
    auto healed = relay_round_body(session);
    ASSERT_TRUE(healed.ok()) << healed.error().message;
    world.expect_relayed({other_line(1), other_line(2), other_line(3, "dev-c")});
    EXPECT_EQ(relay.targets("/v1/pull").front(), pull_target(0));
    EXPECT_EQ(load_relay_state(session.state_path).cursor, 3);

    relay.clear_requests();
    auto next = relay_round_body(session);
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next->down, 0u);
    EXPECT_EQ(relay.targets("/v1/pull").front(), pull_target(3));
  }
}


// A round that loaded the cursor before the relayed log lost lines and the stream reset it
// saves no cursor over that reset: the next round pulls from the start and nothing is lost.
TEST(RelayRoundLostLines, ARoundUnderwayWhenTheStreamResetTheCursorSavesNoCursorOverIt) {
  for (const Shrink& shrink : kShrinks) {
    SCOPED_TRACE(shrink.name);
    PulledOneLine world;
    auto& [relay, started, dir, session, older] = world;
    relay.add_op(kDs, "dev-b", other_line(2));
    ASSERT_TRUE(relay_round_body(session).ok());
    relay.add_op(kDs, "dev-c", other_line(3, "dev-c"));

    auto round = world.round_held_at_pull(2);
    shrink.apply(testing::relayed_path(session), older);
    EXPECT_TRUE(reset_cursor_if_relayed_lost(session));
    relay.hang(false);
    ASSERT_TRUE(round.get().ok());

    relay.clear_requests();
    ASSERT_TRUE(relay_round_body(session).ok());
    EXPECT_EQ(relay.targets("/v1/pull").front(), pull_target(0));
    world.expect_relayed({other_line(1), other_line(2), other_line(3, "dev-c")});
    EXPECT_EQ(load_relay_state(session.state_path).cursor, 3);
  }
}

// The relay state files in the data folder, by the state file each belongs to.
std::map<std::string, std::vector<std::string>> relay_state_files(const std::filesystem::path& data) {
  static const std::regex kName("(relay-[0-9a-f]{12}\\.json)(\\.previous|\\.relayed)?");
  std::map<std::string, std::vector<std::string>> files;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    std::smatch match;
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, match, kName)) files[match[1]].push_back(name);
  }
  return files;
}

// Folders used one after another leave the state of the folder in use and of the three used
// last: a switch back to one of those goes on from its cursor, one to an older folder pulls
// from the start (lines known by their stamps). Files a removal cut short left go too.
TEST(RelayRoundStateFiles, OnlyTheFolderInUseAndTheThreeUsedLastKeepTheirState) {
  fakes::FakeRelay relay;
  ASSERT_TRUE(relay.start());
  testing::TempDir dir;
  const std::filesystem::path data = dir.path() / "data";
  auto session_in = [&](int n) {
    RelaySession s = testing::test_session(dir.path(), relay.url());
    s.root = dir.path() / ("root" + std::to_string(n));
    s.log_dir = s.root / "apps" / "kvl" / "library" / "log";
    s.state_path = data / relay_state_file_name(s.base_url, "apps/kvl/library", s.root);
    return s;
  };
  // Days apart, as a user changes folders; the clock of the file system alone may not tell
  // rounds run within one tick apart.
  const auto day_one = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  auto age = [&](const RelaySession& s, int day) {
    for (const char* beside : {"", ".previous", ".relayed"}) {
      std::error_code ec;
      std::filesystem::last_write_time(s.state_path.native() + beside,
                                       day_one + std::chrono::hours(24 * day), ec);
    }
  };
  auto round_in = [&](int n, int day) {
    relay.add_op(kDs, "dev-b", other_line(day));
    RelaySession s = session_in(n);
    auto result = relay_round_body(s);
    EXPECT_TRUE(result.ok()) << result.error().message;
    age(s, day);
    return s;
  };

  // A removal cut short: a state's acks and mark without it, a state without its mark.
  std::filesystem::create_directories(data);
  write_file(data / "relay-0123456789ab.json.previous", "{}");
  write_file(data / "relay-0123456789ab.json.relayed", stamp(1, "dev-b"));
  write_file(data / "relay-abcdef012345.json", R"({"epoch":"e","acked":"","cursor":1})");
  for (const char* name : {"relay-0123456789ab.json.previous", "relay-0123456789ab.json.relayed",
                           "relay-abcdef012345.json"}) {
    std::filesystem::last_write_time(data / name, day_one);
  }
  for (int n = 0; n < 8; ++n) {
    const RelaySession s = round_in(n, n + 1);
    const auto files = relay_state_files(data);
    EXPECT_LE(files.size(), 4u) << n;
    ASSERT_TRUE(files.contains(s.state_path.filename().string())) << n;
    EXPECT_EQ(files.at(s.state_path.filename().string()).size(), 2u) << n;  // state and mark
    EXPECT_EQ(load_relay_state(s.state_path).cursor, n + 1) << n;
  }
  EXPECT_FALSE(relay_state_files(data).contains("relay-0123456789ab.json"));
  EXPECT_FALSE(relay_state_files(data).contains("relay-abcdef012345.json"));

  struct Back {
    int folder;
    int64_t since;
  } backs[] = {{5, 6}, {7, 8}, {0, 0}};
  int day = 9;
  for (const Back& back : backs) {
    SCOPED_TRACE(back.folder);
    relay.clear_requests();
    round_in(back.folder, ++day);
    EXPECT_EQ(relay.targets("/v1/pull").front(), pull_target(back.since));
    EXPECT_LE(relay_state_files(data).size(), 4u);
  }
}

// A folder whose state was removed (not used for a while) pulls from the start and finds every
// line in its relayed log already: its new cursor still has a mark, so a relayed log cut
// after that is noticed and its lines come again.
TEST(RelayRoundStateFiles, AFolderBackAfterItsStateWasRemovedStillNoticesACutRelayedLog) {
  PulledOneLine world;
  auto& [relay, started, dir, session, older] = world;
  relay.add_op(kDs, "dev-b", other_line(2));
  ASSERT_TRUE(relay_round_body(session).ok());

  prune_relay_states(session.state_path.parent_path() / "relay-000000000000.json", 0);
  ASSERT_TRUE(relay_round_body(session).ok());
  kShrinks[0].apply(testing::relayed_path(session), older);
  ASSERT_TRUE(relay_round_body(session).ok());
  EXPECT_NE(read_file(testing::relayed_path(session)).find(other_line(2)), std::string::npos);
}

// The state of a folder whose round is underway is removed with its mark (the folder's state
// pruned by a round on another): the round saves no cursor that lacks its mark, so a cut
// relayed log is still noticed and its lines come again.
TEST(RelayRoundStateFiles, ARoundUnderwayWhenItsStateIsRemovedSavesNoCursorWithoutItsMark) {
  PulledOneLine world;
  auto& [relay, started, dir, session, older] = world;
  relay.add_op(kDs, "dev-b", other_line(2));
  ASSERT_TRUE(relay_round_body(session).ok());

  auto round = world.round_held_at_pull(2);
  prune_relay_states(session.state_path.parent_path() / "relay-000000000000.json", 0);
  relay.hang(false);
  ASSERT_TRUE(round.get().ok());

  kShrinks[0].apply(testing::relayed_path(session), older);
  ASSERT_TRUE(relay_round_body(session).ok());
  EXPECT_NE(read_file(testing::relayed_path(session)).find(other_line(2)), std::string::npos);
}

// A removal of a folder's state stopped at any point (the program ended) never leaves a
// cursor without the mark that tells when the relayed log lost lines: once that log is cut, a
// switch back to the folder brings them again.
TEST(RelayRoundStateFiles, ARemovalStoppedAtAnyPointLeavesNoCursorWithoutItsMark) {
  struct Stopped {};
  for (int stop_before = 1; stop_before <= 4; ++stop_before) {
    SCOPED_TRACE(stop_before);
    PulledOneLine world;
    auto& [relay, started, dir, session, older] = world;
    relay.add_op(kDs, "dev-b", other_line(2));
    ASSERT_TRUE(relay_round_body(session).ok());

    // Another folder in use prunes this one's state and stops before the n-th removal.
    int removals = 0;
    try {
      prune_relay_states(session.state_path.parent_path() / "relay-000000000000.json", 0, [&] {
        if (++removals == stop_before) throw Stopped{};
      });
    } catch (const Stopped&) {
    }
    kShrinks[0].apply(testing::relayed_path(session), older);
    ASSERT_TRUE(relay_round_body(session).ok());
    EXPECT_NE(read_file(testing::relayed_path(session)).find(other_line(2)), std::string::npos);
  }
}

}  // namespace
}  // namespace kvl::relay
