#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "commands/app_commands.h"
#include "fakes/relay/fake_relay.h"
#include "relay/apply.h"
#include "relay/commands.h"
#include "relay/round.h"
#include "relay/stream.h"
#include "tavro-sync/line_stamp.h"
#include "relay_support.h"
#include "store/test_data_dir.h"
#include "support/closed_port.h"
#include "support/dispatch.h"

namespace kvl::relay {
namespace {

using namespace std::chrono_literals;
using testing::header;
using testing::relayed_path;
using testing::read_file;
using testing::record;
using testing::stamp;

constexpr const char* kDs = "kvl.library";

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

std::string line_of(int n, std::string_view dev = "dev-b") {
  return record("o" + std::to_string(n), "\"w\"", stamp(n, dev));
}

std::string op_event(int64_t seq, const std::string& line, std::string_view dev = "dev-b") {
  ordered_json op = {{"kind", "op"}, {"seq", seq}, {"dev", dev}, {"line", line}};
  return "event: op\ndata: " + op.dump() + "\n\n";
}

std::vector<StreamEvent> drain(EventBuffer& buffer) {
  std::vector<StreamEvent> out;
  while (auto e = buffer.next_event()) out.push_back(*e);
  return out;
}

TEST(RelayStreamFraming, EventsEndOnlyAtABlankLineAndJoinTheirDataLines) {
  struct Case {
    std::string text;
    std::vector<StreamEvent> events;
  } cases[] = {
      {"event: op\ndata: {\"seq\":1,\ndata: \"dev\":\"b\"}\n\n", {{"op", R"({"seq":1,"dev":"b"})"}}},
      {"data: x\n\n", {{"", "x"}}},
      {"event: OP\ndata: x\n\n", {{"OP", "x"}}},
      {"event:op\ndata:x\nid: 3\n: comment\nDATA: y\n\n", {{"", ""}}},
      {"event: op\r\ndata: x\r\n\n", {{"op", "x"}}},
      {"event: op\r\ndata: x\r\n\r\n", {}},
      {"event: a\nevent: b\ndata: 1\n\nevent: \ndata: 2\n\n", {{"b", "1"}, {"", "2"}}},
      {"data: \xff\n\n", {{"", "\xEF\xBF\xBD"}}},
      {"event: op\ndata: x\n", {}},
  };
  for (const auto& c : cases) {
    EventBuffer buffer;
    buffer.append(c.text);
    EXPECT_EQ(drain(buffer), c.events) << c.text;
  }
}

TEST(RelayStreamFraming, AnEventSplitAtAnyByteArrivesWhole) {
  std::string text = "event: op\ndata: {\"seq\":3,\"dev\":\"dev-b\",\"line\":\"곡 제목 ♪\"}\n\n"
                     ": keep-alive\n\nevent: hint\ndata: {\"seq\":4}\n\n";
  EventBuffer whole;
  whole.append(text);
  std::vector<StreamEvent> expected = drain(whole);
  ASSERT_EQ(expected.size(), 3u);
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    EventBuffer buffer;
    buffer.append(text.substr(0, cut));
    std::vector<StreamEvent> got = drain(buffer);
    buffer.append(text.substr(cut));
    for (auto& e : drain(buffer)) got.push_back(e);
    EXPECT_EQ(got, expected) << "cut at " << cut;
  }
  EventBuffer bytewise;
  std::vector<StreamEvent> got;
  for (char c : text) {
    bytewise.append(std::string_view(&c, 1));
    for (auto& e : drain(bytewise)) got.push_back(e);
  }
  EXPECT_EQ(got, expected);
}

TEST(RelayStreamFraming, CarriageReturnFramesGrowTheBufferOnlyToItsBound) {
  const std::string crlf_event = "event: op\r\ndata: x\r\n\r\n";  // 22 bytes, never ended
  EventBuffer buffer(64);
  for (int i = 0; i < 2; ++i) buffer.append(crlf_event);
  EXPECT_TRUE(drain(buffer).empty());
  EXPECT_FALSE(buffer.overflowed());
  buffer.append(crlf_event);
  EXPECT_TRUE(drain(buffer).empty());
  EXPECT_TRUE(buffer.overflowed());
}

// One stream task on a counter of its own, with what it reported.
class StreamTask {
 public:
  StreamTask(RelaySession session, std::atomic<uint64_t>& counter, StreamOptions options = {})
      : session_(std::move(session)), counter_(counter) {
    options.generation = &counter_;
    options.changed = [this](uint64_t n) {
      std::lock_guard lock(mutex_);
      changed_.push_back(n);
    };
    if (!options.sleep) {
      options.sleep = [this](std::chrono::seconds s) {
        record_sleep(s);
        std::this_thread::sleep_for(20ms);
      };
    }
    generation_ = counter_.fetch_add(1) + 1;
    thread_ = std::thread([this, options] {
      relay_stream_task(session_, generation_, options);
      done_ = true;
    });
  }
  ~StreamTask() { stop(); }

  void stop() {
    if (!thread_.joinable()) return;
    if (!done_) counter_.fetch_add(1);
    thread_.join();
  }
  bool done() const { return done_; }
  std::vector<uint64_t> changed() {
    std::lock_guard lock(mutex_);
    return changed_;
  }
  std::vector<int64_t> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  void record_sleep(std::chrono::seconds s) {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(s.count());
  }

 private:
  RelaySession session_;
  std::atomic<uint64_t>& counter_;
  uint64_t generation_ = 0;
  std::mutex mutex_;
  std::vector<uint64_t> changed_;
  std::vector<int64_t> sleeps_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class RelayStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relay.start());
    session = testing::test_session(dir.path(), relay.url());
  }

  fakes::FakeRelay relay;
  testing::TempDir dir;
  RelaySession session;
  std::atomic<uint64_t> counter{0};
};

TEST_F(RelayStream, AppliesAnnouncedLinesSavesTheCursorAndTellsThePage) {
  save_relay_state(session.state_path, {"e", "", 0});
  relay.add_op(kDs, "dev-b", line_of(1));
  relay.add_op(kDs, "dev-b", line_of(2));
  StreamTask task(session, counter);
  auto total = [&] {
    uint64_t sum = 0;
    for (uint64_t n : task.changed()) sum += n;
    return sum;
  };
  ASSERT_TRUE(eventually([&] { return total() == 2; }));
  EXPECT_EQ(load_relay_state(session.state_path).cursor, 2);
  relay.add_op(kDs, "dev-c", line_of(3, "dev-c"));
  ASSERT_TRUE(eventually([&] { return total() == 3; }));
  EXPECT_EQ(task.changed().back(), 1u);
  EXPECT_EQ(read_file(relayed_path(session)), header("dev-a") + "\n" + line_of(1) + "\n" +
                                                  line_of(2) + "\n" + line_of(3, "dev-c") + "\n");
  EXPECT_EQ(load_relay_state(session.state_path).cursor, 3);

  // The relay keeps the stream open until its client closes it, so a stop that waited for the
  // relay would never come back.
  task.stop();
  auto requests = relay.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target(), "/v1/stream?since=0&ds=kvl.library");
  EXPECT_EQ(requests[0].header("X-Tavro-Dev"), "dev-a");
  EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);
}

TEST_F(RelayStream, OnlyTheNewestStartAppliesAndAStoppedTaskAppliesNothing) {
  StreamTask first(session, counter);
  ASSERT_TRUE(relay.wait_for_streams(1));
  StreamTask second(session, counter);
  ASSERT_TRUE(relay.wait_for_streams(2));
  relay.add_op(kDs, "dev-b", line_of(1));
  ASSERT_TRUE(eventually([&] { return second.changed() == std::vector<uint64_t>{1}; }));
  ASSERT_TRUE(eventually([&] { return first.done(); }));
  EXPECT_TRUE(first.changed().empty());

  counter.fetch_add(1);  // a stop
  relay.add_op(kDs, "dev-b", line_of(2));
  ASSERT_TRUE(eventually([&] { return second.done(); }, 3s));
  EXPECT_EQ(second.changed(), (std::vector<uint64_t>{1}));
  EXPECT_EQ(read_file(relayed_path(session)), header("dev-a") + "\n" + line_of(1) + "\n");
}

TEST_F(RelayStream, WaitsGrowFromOneSecondToAMinuteAndOnlyACleanEndResetsThem) {
  struct Case {
    std::string name;
    std::function<void(fakes::FakeRelay&)> setup;
    bool refused;
    std::vector<int64_t> waits;
  } cases[] = {
      {"refused", nullptr, true, {1, 2, 4, 8, 16, 32, 60, 60}},
      {"clean close", [](fakes::FakeRelay& r) { r.answer("/v1/stream", 200, ""); }, false,
       {1, 1, 1}},
      {"refused after connecting",
       [](fakes::FakeRelay& r) { r.reject("/v1/stream", 500, "busy"); }, false, {1, 2, 4}},
      {"errors then a clean close",
       [](fakes::FakeRelay& r) {
         r.reject("/v1/stream", 503, "busy", 0, 2);
         r.answer("/v1/stream", 200, "", 2, 1);
         r.reject("/v1/stream", 503, "busy", 3);
       },
       false, {1, 2, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeRelay fake;
    ASSERT_TRUE(fake.start());
    if (c.setup) c.setup(fake);
    RelaySession s = testing::test_session(dir.path(), c.refused ? closed_port_url() : fake.url());
    std::mutex mutex;
    std::vector<int64_t> waits;
    StreamOptions options;
    options.sleep = [&](std::chrono::seconds wait) {
      std::lock_guard lock(mutex);
      waits.push_back(wait.count());
      if (waits.size() == c.waits.size()) counter.fetch_add(1);
    };
    StreamTask task(s, counter, options);
    ASSERT_TRUE(eventually([&] { return task.done(); }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(waits, c.waits);
  }
}

// A relay that sends nothing while idle: the open stream ends at the read limit and opens
// again at once, never telling the page it is lost; a relay that does not answer at all is a
// failure, waited out and reported.
TEST_F(RelayStream, AQuietOpenStreamOpensAgainAtOnceAndAnUnansweredOneFails) {
  struct Case {
    std::string name;
    bool answers;
  } cases[] = {{"open and quiet", true}, {"no answer", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeRelay fake;
    ASSERT_TRUE(fake.start());
    if (!c.answers) fake.hang(true);
    std::mutex mutex;
    std::vector<long> statuses;
    StreamOptions options;
    options.read_timeout = 300ms;
    options.status = [&](long status) {
      std::lock_guard lock(mutex);
      statuses.push_back(status);
    };
    StreamTask task(testing::test_session(dir.path(), fake.url()), counter, options);
    if (c.answers) {
      ASSERT_TRUE(eventually([&] { return fake.targets("/v1/stream").size() >= 3; }, 15s));
      task.stop();
      EXPECT_TRUE(task.sleeps().empty());
      std::lock_guard lock(mutex);
      EXPECT_GE(statuses.size(), 2u);
      EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200L),
                static_cast<std::ptrdiff_t>(statuses.size()));
    } else {
      ASSERT_TRUE(eventually([&] { return task.sleeps().size() >= 2; }, 15s));
      task.stop();
      fake.hang(false);
      std::vector<int64_t> waits = task.sleeps();
      waits.resize(2);
      EXPECT_EQ(waits, (std::vector<int64_t>{1, 2}));
      std::lock_guard lock(mutex);
      ASSERT_GE(statuses.size(), 2u);
      EXPECT_EQ(statuses[0], 0);
    }
  }
}

TEST_F(RelayStream, EveryLineIsAppliedAndTheCursorMovesOnlyForwardUnderItsEpoch) {
  save_relay_state(session.state_path, {"e", "", 10});
  StreamTask task(session, counter);
  ASSERT_TRUE(relay.wait_for_streams(1));
  std::string before = read_file(session.state_path);

  // At or below the cursor: the lines are kept, the cursor is not touched.
  relay.stream_send({op_event(9, line_of(1)) + op_event(10, line_of(2))});
  ASSERT_TRUE(eventually([&] { return task.changed() == std::vector<uint64_t>{2}; }));
  EXPECT_EQ(before, read_file(session.state_path));
  // A hint above it: the cursor is saved, nothing appended, no event.
  relay.stream_send({"event: hint\ndata: {\"kind\":\"hint\",\"seq\":12}\n\n"});
  ASSERT_TRUE(eventually([&] { return load_relay_state(session.state_path).cursor == 12; }));
  EXPECT_EQ(load_relay_state(session.state_path), (RelayState{"e", "", 12}));
  EXPECT_EQ(task.changed(), std::vector<uint64_t>{2});

  // A round moved the cursor far on meanwhile: the op is applied, the cursor stays.
  save_relay_state(session.state_path, {"e", "", 100});
  relay.stream_send({op_event(13, line_of(3))});
  ASSERT_TRUE(eventually([&] { return task.changed().size() == 2; }));
  EXPECT_EQ(load_relay_state(session.state_path), (RelayState{"e", "", 100}));
  EXPECT_EQ(read_file(relayed_path(session)),
            header("dev-a") + "\n" + line_of(1) + "\n" + line_of(2) + "\n" + line_of(3) + "\n");

  // A round met a new store and reset the cursor: the line is still applied, nothing is saved
  // over the reset cursor, and the stream asks again from it.
  save_relay_state(session.state_path, {"f", "", 4});
  relay.stream_send({op_event(200, line_of(4))});
  ASSERT_TRUE(eventually([&] { return task.changed().size() == 3; }));
  ASSERT_TRUE(eventually([&] { return relay.targets("/v1/stream").size() == 2; }));
  EXPECT_EQ(relay.targets("/v1/stream")[1], "/v1/stream?since=4&ds=kvl.library");
  EXPECT_EQ(load_relay_state(session.state_path), (RelayState{"f", "", 4}));
  EXPECT_TRUE(task.sleeps().empty());
}

// The saved cursor moves only where this connection's numbers continue it: under the epoch a
// round saw (before any, the numbers may be a store's the relay no longer has), and not when a
// round set it back below where the connection began.
TEST_F(RelayStream, TheCursorIsSavedOnlyUnderAnEpochAndWhereThisConnectionContinuesIt) {
  struct Case {
    std::string name;
    RelayState at_connect;
    std::optional<RelayState> meanwhile;  // saved after the stream opened
    RelayState expected;
  } cases[] = {
      {"no epoch seen yet", {"", "", 0}, std::nullopt, {"", "", 0}},
      {"no epoch, a cursor from before", {"", "", 242}, std::nullopt, {"", "", 242}},
      {"set back below the connection's start", {"e", "", 10}, RelayState{"e", "", 4},
       {"e", "", 4}},
      {"under the epoch", {"e", "", 10}, std::nullopt, {"e", "", 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeRelay fake;
    ASSERT_TRUE(fake.start());
    testing::TempDir d;
    RelaySession s = testing::test_session(d.path(), fake.url());
    save_relay_state(s.state_path, c.at_connect);
    StreamTask task(s, counter);
    ASSERT_TRUE(fake.wait_for_streams(1));
    if (c.meanwhile) save_relay_state(s.state_path, *c.meanwhile);
    fake.stream_send({op_event(12, line_of(1))});
    ASSERT_TRUE(eventually([&] { return task.changed() == std::vector<uint64_t>{1}; }));
    EXPECT_EQ(load_relay_state(s.state_path), c.expected);
    const int64_t since = c.at_connect.epoch.empty() ? 0 : c.at_connect.cursor;
    EXPECT_EQ(fake.targets("/v1/stream").front(),
              "/v1/stream?since=" + std::to_string(since) + "&ds=kvl.library");
  }
}

// A round that meets a new store while a stream batch is between its load and its save of the
// state: the batch cannot put the old store's epoch and cursor back over the reset.
TEST_F(RelayStream, ABatchNeverSavesOverARoundsResetForANewStore) {
  save_relay_state(session.state_path, {"a-store-gone", "", 0});
  std::future<Result<RelayRoundResult>> round;
  std::atomic<bool> started{false};
  std::atomic<bool> round_started{false};
  StreamOptions options;
  options.state_loaded = [&] {
    if (started.exchange(true)) return;
    round = std::async(std::launch::async, [&] { return relay_round_body(session); });
    // Without the lock the round ends here; with it, it waits for this save.
    round.wait_for(2s);
    round_started = true;
  };
  StreamTask task(session, counter, options);
  ASSERT_TRUE(relay.wait_for_streams(1));
  relay.add_op(kDs, "dev-b", line_of(1));
  ASSERT_TRUE(eventually([&] { return round_started.load(); }));
  auto result = round.get();
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(load_relay_state(session.state_path), (RelayState{relay.epoch(kDs), "", 1}));
}

// A folder change stops the stream that writes below the folder left, however it is spelled,
// and no other; nothing it hears afterwards lands there.
TEST_F(RelayStream, StoppingTheStreamsOfAFolderEndsOnlyTheStreamWritingThere) {
  save_relay_state(session.state_path, {"e", "", 0});
  StreamTask task(session, counter);
  ASSERT_TRUE(relay.wait_for_streams(1));
  stop_streams_in(dir.path() / "elsewhere", &counter);
  relay.add_op(kDs, "dev-b", line_of(1));
  ASSERT_TRUE(eventually([&] { return task.changed() == std::vector<uint64_t>{1}; }));
  stop_streams_in(session.root / ".", &counter);
  relay.add_op(kDs, "dev-b", line_of(2));
  ASSERT_TRUE(eventually([&] { return task.done(); }));
  EXPECT_EQ(read_file(relayed_path(session)), header("dev-a") + "\n" + line_of(1) + "\n");
  EXPECT_EQ(load_relay_state(session.state_path).cursor, 1);
}

// A stream stuck while its lines land (its folder on a stalled drive) holds up no other folder:
// another folder's stream goes on applying, and a change away from another folder returns.
TEST_F(RelayStream, AStreamStuckInItsFolderHoldsUpNoOtherFolder) {
  save_relay_state(session.state_path, {"e", "", 0});
  std::promise<void> unstall;
  std::shared_future<void> unstalled = unstall.get_future().share();
  std::atomic<bool> stuck{false};
  StreamOptions options;
  options.state_loaded = [&] {
    if (!stuck.exchange(true)) unstalled.wait();
  };
  StreamTask task(session, counter, options);
  ASSERT_TRUE(relay.wait_for_streams(1));

  fakes::FakeRelay other_relay;
  ASSERT_TRUE(other_relay.start());
  testing::TempDir other_dir;
  RelaySession other = testing::test_session(other_dir.path(), other_relay.url());
  save_relay_state(other.state_path, {"e", "", 0});
  std::atomic<uint64_t> other_counter{0};
  StreamTask other_task(other, other_counter);
  ASSERT_TRUE(other_relay.wait_for_streams(1));

  std::future<void> change_elsewhere;
  struct Unstall {
    std::promise<void>& p;
    ~Unstall() { p.set_value(); }
  } unstall_at_end{unstall};

  relay.add_op(kDs, "dev-b", line_of(1));
  ASSERT_TRUE(eventually([&] { return stuck.load(); }));
  other_relay.add_op(kDs, "dev-b", line_of(1));
  EXPECT_TRUE(eventually([&] { return other_task.changed() == std::vector<uint64_t>{1}; }, 20s));
  change_elsewhere = std::async(std::launch::async,
                                [&] { stop_streams_in(other.root, &counter); });
  EXPECT_EQ(change_elsewhere.wait_for(20s), std::future_status::ready);
}

TEST_F(RelayStream, EventsSplitAcrossPiecesAndRefusedLinesAreHandledLikePulledOnes) {
  save_relay_state(session.state_path, {"e", "", 0});
  StreamTask task(session, counter);
  ASSERT_TRUE(relay.wait_for_streams(1));
  std::string event = op_event(1, line_of(1)) + op_event(2, R"({"tavro":"log","v":2,"t":")" +
                                                                   stamp(2, "dev-b") + "\"}") +
                      op_event(3, line_of(3));
  size_t third = event.size() / 3;
  relay.stream_send({event.substr(0, third), event.substr(third, third), event.substr(2 * third)}, 30);
  ASSERT_TRUE(eventually([&] { return load_relay_state(session.state_path).cursor == 3; }));
  EXPECT_EQ(read_file(relayed_path(session)),
            header("dev-a") + "\n" + line_of(1) + "\n" + line_of(3) + "\n");
  // The page is told after the save.
  auto total = [&] {
    uint64_t sum = 0;
    for (uint64_t n : task.changed()) sum += n;
    return sum;
  };
  EXPECT_TRUE(eventually([&] { return total() == 2u; })) << total();
}

// A burst that arrives one event per chunk ends exactly as the same burst in one chunk:
// the same lines of each device in the same order, a repeated stamp appended once, the same
// cursor. How pieces were batched may interleave the devices differently.
TEST(RelayStreamBurst, OneEventPerChunkEndsLikeTheWholeBurstInOneChunk) {
  constexpr int kEvents = 1000;
  std::vector<std::string> events;
  for (int i = 1; i <= kEvents; ++i) {
    std::string dev = i % 3 == 0 ? "dev-c" : "dev-b";
    // Every 100th event repeats the line of the one before it for the same device.
    int n = i % 100 == 0 ? i - 3 : i;
    events.push_back(op_event(i, line_of(n, dev), dev));
  }
  struct Outcome {
    std::map<std::string, std::vector<std::string>> lines;  // by the device ending the stamp
    int64_t cursor = 0;
    uint64_t changed = 0;
  };
  auto by_device = [](const std::string& text) {
    std::map<std::string, std::vector<std::string>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      auto stamp = sync::own_stamp(line);
      lines[stamp ? std::string(stamp->substr(stamp->rfind('/') + 1)) : ""].push_back(line);
    }
    return lines;
  };
  auto run = [&](const std::vector<std::string>& pieces) {
    fakes::FakeRelay relay;
    EXPECT_TRUE(relay.start());
    testing::TempDir dir;
    RelaySession session = testing::test_session(dir.path(), relay.url());
    save_relay_state(session.state_path, {"e", "", 0});
    std::atomic<uint64_t> counter{0};
    StreamTask task(session, counter);
    EXPECT_TRUE(relay.wait_for_streams(1));
    relay.stream_send(pieces, 0);
    EXPECT_TRUE(eventually(
        [&] { return load_relay_state(session.state_path).cursor == kEvents; }, 60s));
    task.stop();
    Outcome out{by_device(read_file(relayed_path(session))),
                load_relay_state(session.state_path).cursor, 0};
    for (uint64_t n : task.changed()) out.changed += n;
    return out;
  };
  std::string whole;
  for (const std::string& event : events) whole += event;
  const Outcome one_chunk = run({whole});
  const Outcome per_event = run(events);
  EXPECT_EQ(per_event.cursor, one_chunk.cursor);
  EXPECT_EQ(per_event.lines, one_chunk.lines);
  EXPECT_EQ(per_event.changed, one_chunk.changed);
  // 1,000 events, 10 of them repeats.
  EXPECT_EQ(one_chunk.changed, 990u);
  EXPECT_EQ(one_chunk.lines.at(""), std::vector<std::string>{header("dev-a")});
  EXPECT_EQ(one_chunk.lines.at("dev-b").front(), line_of(1));
  EXPECT_EQ(one_chunk.lines.at("dev-b").size() + one_chunk.lines.at("dev-c").size(), 990u);
}

// A relay restarted with fresh data numbers its lines from 1 again. Whether the stream opens
// on the new store before any round or stays open across the restart, and whether the new
// store's lines come below or above the old cursor, each reaches the log once and the saved
// cursor ends as the new store's.
TEST(RelayStreamNewStore, LosesNoLineBelowOrAboveTheOldCursor) {
  struct Case {
    std::string name;
    bool reopens_first;
  } cases[] = {{"stream opens again before a round", true}, {"stream stays open", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeRelay relay;
    ASSERT_TRUE(relay.start());
    testing::TempDir dir;
    RelaySession session = testing::test_session(dir.path(), relay.url());
    for (int i = 1; i <= 345; ++i) relay.add_op(kDs, "dev-b", line_of(i));
    ASSERT_TRUE(relay_round_body(session));
    ASSERT_EQ(load_relay_state(session.state_path).cursor, 345);

    std::atomic<uint64_t> counter{0};
    StreamTask task(session, counter);
    ASSERT_TRUE(relay.wait_for_streams(1));
    relay.reset_epoch(kDs);
    if (c.reopens_first) {
      relay.close_streams();
      ASSERT_TRUE(eventually(
          [&] { return relay.targets("/v1/stream").size() == 2 && relay.open_streams() == 1; }));
    }
    // After what the first round got for dev-b.
    std::string expected = read_file(relayed_path(session));
    auto add = [&](int from, int to) {
      for (int i = from; i <= to; ++i) {
        relay.add_op(kDs, "dev-c", line_of(i, "dev-c"));
        expected += line_of(i, "dev-c") + "\n";
      }
    };
    auto log_text = [&] { return read_file(relayed_path(session)); };

    // Numbered below the old cursor: live before any round has met the new store.
    add(1, 100);
    ASSERT_TRUE(eventually([&] { return log_text() == expected; }));
    auto round = relay_round_body(session);
    ASSERT_TRUE(round);
    EXPECT_EQ(round->down, 0u);
    // The round that met the new store sends the idle stream back to the reset cursor at once,
    // so a relay that streams only what follows the asked cursor is heard again too.
    ASSERT_TRUE(eventually(
        [&] { return relay.targets("/v1/stream").back() == "/v1/stream?since=100&ds=kvl.library"; }));
    // Across the old cursor, after the round reset it.
    add(101, 400);
    ASSERT_TRUE(eventually([&] { return load_relay_state(session.state_path).cursor == 400; }, 30s));
    EXPECT_EQ(log_text(), expected);
    EXPECT_EQ(load_relay_state(session.state_path).epoch, relay.epoch(kDs));
    auto later = relay_round_body(session);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->down, 0u);
    EXPECT_EQ(log_text(), expected);
  }
}

TEST_F(RelayStream, AnEventThatNeverEndsPastTheBoundEndsTheAttempt) {
  StreamOptions options;
  options.max_event_bytes = 64;
  StreamTask task(session, counter, options);
  ASSERT_TRUE(relay.wait_for_streams(1));
  for (int i = 0; i < 4; ++i) relay.stream_send({"event: op\r\ndata: x\r\n\r\n"});
  ASSERT_TRUE(eventually([&] { return !task.sleeps().empty(); }));
  EXPECT_EQ(task.sleeps()[0], 1);
}

TEST_F(RelayStream, TellsWhetherItIsOpenAndTakesATokenStoredAfterARefusal) {
  relay.require_token("late");
  std::mutex mutex;
  std::vector<long> statuses;
  std::atomic<int> asked{0};
  StreamOptions options;
  options.status = [&](long status) {
    std::lock_guard lock(mutex);
    statuses.push_back(status);
  };
  // No token at the start; the second ask finds the one stored meanwhile.
  options.token = [&] { return ++asked >= 2 ? std::string("late") : std::string(); };
  session.relay_token.clear();
  StreamTask task(session, counter, options);
  relay.add_op(kDs, "dev-b", line_of(1));
  ASSERT_TRUE(eventually([&] { return task.changed() == std::vector<uint64_t>{1}; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(statuses, (std::vector<long>{401, 401, 200}));
  }
  // A stream that drops is reported closed, then open again.
  relay.close_streams();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return statuses.size() >= 5;
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(std::vector<long>(statuses.begin() + 3, statuses.begin() + 5), (std::vector<long>{0, 200}));
}

struct RecordingHost : AppHost {
  std::mutex mutex;
  std::vector<std::pair<std::string, json>> events;
  void emit_event(std::string_view event, const json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), payload);
  }
  void channel_message(uint64_t, uint64_t, std::string) override {}
  void channel_end(uint64_t, uint64_t) override {}
  // The events of one name, in order.
  std::vector<json> seen(std::string_view name = "relay-changed") {
    std::lock_guard lock(mutex);
    std::vector<json> out;
    for (const auto& [event, payload] : events) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }
};

TEST_F(RelayStream, TheCommandsStartStopAndKeepAStreamThroughAFailedStart) {
  kvl::testing::test_data_dir();
  RecordingHost host;
  auto dispatcher = std::make_unique<Dispatcher>(host);
  register_app_commands(*dispatcher);
  register_relay_commands(*dispatcher);
  std::string root = (dir.path() / "root").string();
  auto call = [&](std::string_view name, const json& args) {
    return start_command(*dispatcher, name, args).get();
  };
  json args = {{"root", root}, {"ds", "apps/kvl/library"}, {"url", relay.url()}};
  EXPECT_EQ(call("relay_stream_start", args).body, "null");
  ASSERT_TRUE(relay.wait_for_streams(1));

  uint64_t generation = stream_generation().load();
  json bad = args;
  bad["url"] = "ftp://relay";
  Answer refused = call("relay_stream_start", bad);
  EXPECT_EQ(refused.kind, Answer::Kind::Error);
  EXPECT_EQ(refused.body, "중계 주소는 http(s):// 로 시작해야 합니다");
  EXPECT_EQ(stream_generation().load(), generation);

  relay.add_op(kDs, "dev-b", line_of(1));
  ASSERT_TRUE(eventually([&] { return host.seen().size() == 1; }));
  EXPECT_EQ(host.seen()[0], json(1));
  // The page was told the stream is open.
  EXPECT_EQ(host.seen("relay-stream"), std::vector<json>{json(200)});

  EXPECT_EQ(call("relay_stream_stop", json::object()).body, "null");
  relay.add_op(kDs, "dev-b", line_of(2));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(host.seen().size(), 1u);
  // As above: dropping the dispatcher never waits for the relay.
  dispatcher.reset();
}

// A FIFO, a socket or a link that another device planted in the shared root in place of a
// device's log, of the log folder or of a folder above it: neither a pull's apply, a round nor
// the live stream waits on it, writes through it or keeps quiet about it, and a stopped
// stream ends.
TEST(RelaySpecialFiles, AppliesNeitherWaitOnNorWriteThroughAPlantedFile) {
  ::signal(SIGPIPE, SIG_IGN);  // a stuck writer released by closing its reader
  enum class Kind { Fifo, Socket, Link };
  enum class Place { PeerLog, LogFolder, DatasetFolder, AppsKvl, Apps };
  enum class Path { Apply, Round, Stream };
  for (Kind kind : {Kind::Fifo, Kind::Socket, Kind::Link}) {
    for (Place place :
         {Place::PeerLog, Place::LogFolder, Place::DatasetFolder, Place::AppsKvl, Place::Apps}) {
      for (Path path : {Path::Apply, Path::Round, Path::Stream}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + "/" +
                     std::to_string(static_cast<int>(place)) + "/" +
                     std::to_string(static_cast<int>(path)));
        fakes::FakeRelay relay;
        ASSERT_TRUE(relay.start());
        testing::TempDir dir;
        RelaySession session = testing::test_session(dir.path(), relay.url());
        const std::filesystem::path outside = dir.path() / "outside";
        testing::write_file(outside / "private.txt", "private\n");
        std::filesystem::path planted;
        switch (place) {
          case Place::PeerLog: planted = relayed_path(session); break;
          case Place::LogFolder: planted = session.log_dir; break;
          case Place::DatasetFolder: planted = session.root / "apps" / "kvl" / "library"; break;
          case Place::AppsKvl: planted = session.root / "apps" / "kvl"; break;
          case Place::Apps: planted = session.root / "apps"; break;
        }
        std::filesystem::create_directories(planted.parent_path());
        switch (kind) {
          case Kind::Fifo: ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0); break;
          case Kind::Socket: {
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, planted.c_str(), sizeof address.sun_path - 1);
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
            break;
          }
          case Kind::Link:
            std::filesystem::create_symlink(
                place == Place::PeerLog ? outside / "private.txt" : outside, planted);
            break;
        }
        // Releases a writer stuck on the FIFO, so that a failing run still ends.
        auto release = [&](const std::function<bool()>& done) {
          int reader = ::open(planted.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          char buffer[4096];
          while (!done()) {
            if (reader >= 0) (void)!::read(reader, buffer, sizeof buffer);
            std::this_thread::sleep_for(10ms);
          }
          if (reader >= 0) ::close(reader);
        };
        if (path == Path::Apply || path == Path::Round) {
          if (path == Path::Round) relay.add_op(kDs, "dev-b", line_of(1));
          std::vector<std::string> skipped;
          std::packaged_task<Status()> task([&]() -> Status {
            if (path == Path::Round) {
              auto round = relay_round_body(session);
              if (round) skipped = round->skipped;
              return round ? ok_status() : Status(round.error());
            }
            auto applied = apply_pulled_ops(session, {{"dev-b", line_of(1)}});
            return applied ? ok_status() : Status(applied.error());
          });
          auto result = task.get_future();
          std::thread runner(std::move(task));
          const bool ended = result.wait_for(20s) == std::future_status::ready;
          EXPECT_TRUE(ended);
          if (!ended) release([&] { return result.wait_for(0s) == std::future_status::ready; });
          runner.join();
          Status applied = result.get();
          if (path == Path::Round && place == Place::PeerLog) {
            // A round holds back what it cannot append, naming the file.
            ASSERT_TRUE(applied.ok()) << applied.error().message;
            EXPECT_EQ(skipped, std::vector<std::string>{relayed_path(session).filename()});
          } else {
            ASSERT_FALSE(applied.ok());
            EXPECT_NE(applied.error().message.find(planted.native()), std::string::npos)
                << applied.error().message;
          }
        } else {
          relay.add_op(kDs, "dev-b", line_of(1));
          std::atomic<uint64_t> counter{0};
          StreamTask task(session, counter);
          // A refused apply ends the attempt, and the task waits before the next one.
          EXPECT_TRUE(eventually([&] { return !task.sleeps().empty(); }, 20s));
          EXPECT_TRUE(task.changed().empty());
          std::atomic<bool> stopped{false};
          std::thread stopper([&] {
            task.stop();
            stopped = true;
          });
          if (!eventually([&] { return stopped.load(); }, 20s)) {
            ADD_FAILURE() << "the stopped stream never ended";
            release([&] { return stopped.load(); });
          }
          stopper.join();
        }
        EXPECT_EQ(read_file(outside / "private.txt"), "private\n");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside),
                                std::filesystem::directory_iterator()),
                  1);
      }
    }
  }
}

}  // namespace
}  // namespace kvl::relay

namespace kvl::relay {
namespace {

// The relayed log loses lines while the stream runs: a synchroniser restores an older version,
// or it is deleted. The next piece the stream receives sends it back to the start, and every
// line is there again.
TEST(RelayStreamLostLines, ARelayedLogThatShrankIsFilledAgainFromTheStart) {
  const std::pair<const char*, bool> cases[] = {{"restored to an older version", true},
                                                {"deleted", false}};
  for (const auto& [name, restore] : cases) {
    SCOPED_TRACE(name);
    fakes::FakeRelay relay;
    ASSERT_TRUE(relay.start());
    testing::TempDir dir;
    RelaySession session = testing::test_session(dir.path(), relay.url());
    // A cursor moves only under an epoch a round saw.
    save_relay_state(session.state_path, {"e", "", 0});
    std::atomic<uint64_t> counter{0};
    StreamTask task(session, counter);
    auto holds = [&](std::initializer_list<int> lines) {
      const std::string text = read_file(relayed_path(session));
      for (int n : lines) {
        if (text.find(line_of(n)) == std::string::npos) return false;
      }
      return true;
    };
    relay.add_op(kDs, "dev-b", line_of(1));
    ASSERT_TRUE(eventually([&] { return holds({1}); }));
    const std::string older = read_file(relayed_path(session));
    relay.add_op(kDs, "dev-b", line_of(2));
    relay.add_op(kDs, "dev-b", line_of(3));
    ASSERT_TRUE(eventually([&] { return holds({1, 2, 3}); }));
    ASSERT_TRUE(eventually([&] { return load_relay_state(session.state_path).cursor == 3; }));

    if (restore) {
      testing::write_file(relayed_path(session).string() + ".older", older);
      std::filesystem::rename(relayed_path(session).string() + ".older", relayed_path(session));
    } else {
      std::filesystem::remove(relayed_path(session));
    }
    relay.add_op(kDs, "dev-b", line_of(4));
    EXPECT_TRUE(eventually([&] { return holds({1, 2, 3, 4}); }));
    EXPECT_TRUE(eventually([&] { return load_relay_state(session.state_path).cursor == 4; }));
    task.stop();
  }
}

}  // namespace
}  // namespace kvl::relay
