// Several transfers of one task over libcurl's multi interface, and the ordered window that
// the chunked translators run on it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "fakes/recording_server.h"
#include "lib/http_client.h"

namespace kvl::http {
namespace {

using namespace std::chrono_literals;

// Each case gets a server whose routes hold requests on the shared mutex and condition variable,
// so the case can observe overlapping and abandoned transfers.
class MultiTransfers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Eight worker threads let three /meet handlers or a held /hang block at once without stalling
    // other requests.
    server.set_worker_threads(8);
    // Answers "together" once three requests are waiting at once; "alone" if they never are.
    server.get("/meet", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex);
      ++arrived;
      cv.notify_all();
      // The 5 s bound makes each handler answer "alone" instead of hanging if the three requests
      // never overlap.
      bool met = cv.wait_for(lock, 5s, [this] { return arrived >= 3; });
      res.set_content(met ? "together" : "alone", "text/plain");
    });
    server.get("/hang", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex);
      // hanging tells the case that this handler is inside the server and waiting.
      hanging = true;
      cv.wait_for(lock, 5s, [this] { return released; });
      hanging = false;
      res.set_content("late", "text/plain");
    });
    server.get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(2000, 'b'), "text/plain");
    });
    ASSERT_TRUE(server.start());
  }
  // released is set under the lock and notified after it, which frees a held /hang or /meet before
  // the server stops.
  void TearDown() override {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    cv.notify_all();
  }

  Multi multi() {
    auto m = shared_http_multi();
    EXPECT_TRUE(m.ok());
    return std::move(m).value();
  }

  fakes::RecordingServer server;
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
  bool hanging = false;
  bool released = false;
};

TEST_F(MultiTransfers, RunAtTheSameTimeFromOneThread) {
  Multi m = multi();
  std::vector<std::string> answers;
  for (int i = 0; i < 3; ++i) {
    // All three transfers are started before run, and only run drives them, so "together" from
    // each shows they were in flight at once.
    m.start(Request::get(server.url() + "/meet"), [&answers](Result<Response> r) {
      answers.push_back(r.ok() ? r->body : r.error().message);
    });
  }
  ASSERT_TRUE(m.run().ok());
  EXPECT_EQ(answers, (std::vector<std::string>{"together", "together", "together"}));
}

TEST_F(MultiTransfers, KeepTheBodyCapAndReportTransportFailures) {
  Multi m = multi();
  std::vector<std::string> answers(3);
  auto keep = [&answers](size_t i) {
    return [&answers, i](Result<Response> r) {
      answers[i] = r.ok() ? r->body.substr(0, 3) : r.error().message;
    };
  };
  Request capped = Request::get(server.url() + "/big");
  // The 2000-byte /big body exceeds this 1000-byte cap, while the uncapped transfer gets it whole.
  capped.max_body_bytes = 1000;
  m.start(capped, keep(0));
  m.start(Request::get(server.url() + "/big"), keep(1));
  // Nothing is expected to listen on port 1, so this transfer fails at the transport and the other
  // two must still finish.
  m.start(Request::get("http://127.0.0.1:1/"), keep(2));
  ASSERT_TRUE(m.run().ok());
  EXPECT_EQ(answers[0], "network: answer larger than 1000 bytes");
  EXPECT_EQ(answers[1], "bbb");
  EXPECT_TRUE(answers[2].starts_with("network: ")) << answers[2];
}

TEST_F(MultiTransfers, AnAbandonedTransferIsNotWaitedFor) {
  Multi m = multi();
  bool hang_answered = false;
  Multi::Id hang = m.start(Request::get(server.url() + "/hang"),
                           [&hang_answered](Result<Response>) { hang_answered = true; });
  // This callback waits until the /hang handler has marked itself as hanging, then abandons that
  // transfer from inside run.
  m.start(Request::get(server.url() + "/big"), [&](Result<Response>) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 5s, [this] { return hanging; });
    lock.unlock();
    m.abandon(hang);
  });
  ASSERT_TRUE(m.run().ok());
  // run must return with nothing in flight and without calling the abandoned transfer's callback.
  EXPECT_EQ(m.in_flight(), 0u);
  EXPECT_FALSE(hang_answered);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(hanging) << "run() returned only after the server gave up the abandoned request";
}

// Items whose work is finished by the test, in any order.
struct ManualWindow {
  // started records the order in which items start. pending holds each started item's finish
  // callback, by index, until the case calls finish.
  std::vector<size_t> started;
  std::map<size_t, std::function<void(ItemResult)>> pending;
  std::optional<Result<std::vector<std::string>>> outcome;

  void open(Group& root, size_t count, size_t limit) {
    ordered_window(
        root, count, limit,
        [this](size_t index, Group&, std::function<void(ItemResult)> finish) {
          started.push_back(index);
          pending[index] = std::move(finish);
        },
        [this](Result<std::vector<std::string>> r) { outcome = std::move(r); });
  }
  void finish(size_t index, ItemResult result) {
    // The callback is moved out and its entry erased before the call, because finishing may start
    // new items that add their own entries.
    auto f = std::move(pending.at(index));
    pending.erase(index);
    f(std::move(result));
  }
};

TEST(OrderedWindow, StartsWhileFewerThanTheLimitAreUndeliveredAndDeliversInOrder) {
  auto m = shared_http_multi();
  ASSERT_TRUE(m.ok());
  auto root = Group::root(*m);
  ManualWindow w;
  // Six items, with at most two undelivered at a time.
  w.open(*root, 6, 2);
  EXPECT_EQ(w.started, (std::vector<size_t>{0, 1}));
  w.finish(1, std::string("b"));  // done, but waits for item 0: no room yet
  EXPECT_EQ(w.started, (std::vector<size_t>{0, 1}));
  w.finish(0, std::string("a"));
  EXPECT_EQ(w.started, (std::vector<size_t>{0, 1, 2, 3}));
  w.finish(3, CommandError::other("item 3"));  // fails first, but item 2 comes before it
  EXPECT_FALSE(w.outcome);
  w.finish(2, CommandError::other("item 2"));
  ASSERT_TRUE(w.outcome);
  EXPECT_EQ(w.outcome->error().message, "item 2");
  EXPECT_EQ(w.started, (std::vector<size_t>{0, 1, 2, 3}));  // 4 and 5 never start
}

TEST(OrderedWindow, ItemsThatFinishAtOnceNeitherRecurseNorReorder) {
  auto m = shared_http_multi();
  ASSERT_TRUE(m.ok());
  auto root = Group::root(*m);
  // Each item finishes inside its own start call. 200000 items is enough that starting each next
  // item from within the previous finish could run out of stack, and a count of 0 must still
  // deliver an empty result.
  for (size_t count : {size_t{0}, size_t{1}, size_t{200000}}) {
    std::optional<Result<std::vector<std::string>>> outcome;
    ordered_window(
        *root, count, 4,
        [](size_t index, Group&, std::function<void(ItemResult)> finish) {
          finish(std::to_string(index));
        },
        [&outcome](Result<std::vector<std::string>> r) { outcome = std::move(r); });
    ASSERT_TRUE(outcome && outcome->ok()) << count;
    ASSERT_EQ((*outcome)->size(), count);
    if (count > 0) {
      EXPECT_EQ((*outcome)->back(), std::to_string(count - 1));
    }
  }
}

}  // namespace
}  // namespace kvl::http
