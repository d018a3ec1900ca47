/*
 * Tests the hybrid clock's stamps: the text of known instants, round trips through parse_stamp,
 * the shape and range checks, and byte order matching time order. It then checks how the send and
 * receive rules move a ClockState, with the receive rule ignoring any stamp a real clock cannot
 * have written. The last tests cover SyncClock, whose lock() guard is the only path to its state.
 * Through that guard a device id is adopted once, stamps are issued and received, and an exception
 * escaping a held guard poisons the clock for good. Stamps issued concurrently stay unique and
 * ordered.
 */
#include "tavro-sync/hlc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "store/test_data_dir.h"
#include "sync/sync_fixtures.h"
#include "tavro-sync/store.h"

namespace kvl::sync {
namespace {

namespace fs = std::filesystem;

// Milliseconds in one day, 24 × 60 × 60 × 1000, used to turn days_from_civil results into stamp
// instants.
constexpr std::int64_t kDay = 86'400'000;

// Builds a ClockState in its field order of device, ms and counter, with the device defaulting to
// "me" so most tests can compare against stamps ending "/me".
ClockState clock_at(std::int64_t ms, std::uint32_t counter, std::string device = "me") {
  return ClockState{std::move(device), ms, counter};
}

TEST(Stamp, FormatsKnownInstants) {
  // Adding 34,200,250 ms to this midnight gives 9 h 30 min 0.250 s, the 09:30:00.250 of the second
  // case.
  const std::int64_t may_first = days_from_civil(2024, 5, 1) * kDay;
  struct Case {
    std::int64_t ms;
    std::uint32_t counter;
    std::string device;
    std::string text;
  };
  // The -1 case shows negative instants floor into the previous day rather than truncating toward
  // 1970. The year-10000 case shows formatting widens the year to five digits without rejecting
  // it.
  const std::vector<Case> cases = {
      {0, 0, "dev-0000", "1970-01-01T00:00:00.000Z/0000/dev-0000"},
      {may_first + 34'200'250, 3, "office-pc-7k2q", "2024-05-01T09:30:00.250Z/0003/office-pc-7k2q"},
      {-1, 9999, "x", "1969-12-31T23:59:59.999Z/9999/x"},
      {days_from_civil(0, 1, 1) * kDay, 0, "x", "0000-01-01T00:00:00.000Z/0000/x"},
      {days_from_civil(2000, 2, 29) * kDay + kDay - 1, 12, "x",
       "2000-02-29T23:59:59.999Z/0012/x"},
      {days_from_civil(10000, 1, 1) * kDay, 0, "x", "10000-01-01T00:00:00.000Z/0000/x"},
  };
  // Both format_stamp overloads, from raw fields and from a ClockState, must give the same text.
  for (const auto& c : cases) {
    EXPECT_EQ(format_stamp(c.ms, c.counter, c.device), c.text);
    EXPECT_EQ(format_stamp(clock_at(c.ms, c.counter, c.device)), c.text);
  }
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  // 1970 to 1999 is 10,950 days plus 7 leap days, and January plus a leap February add 60, giving
  // 11,017.
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11'017);
  EXPECT_EQ(days_from_civil(0, 1, 1), -719'528);
  // The five-digit year formats, but the result fails is_valid_stamp, so formatting alone does not
  // guarantee a valid stamp.
  EXPECT_FALSE(is_valid_stamp(format_stamp(days_from_civil(10000, 1, 1) * kDay, 0, "x")));
}

TEST(Stamp, RoundTripsOverYearsZeroToNineThousandNineHundredNinetyEight) {
  std::mt19937_64 random(20241);
  const std::int64_t first = days_from_civil(0, 1, 1) * kDay;
  // The range ends one millisecond before year 9999, which ShapeCheck treats as reserved.
  const std::int64_t last = days_from_civil(9999, 1, 1) * kDay - 1;
  std::uniform_int_distribution<std::int64_t> any_ms(first, last);
  std::uniform_int_distribution<std::int64_t> before_1970(first, -1);
  std::uniform_int_distribution<std::uint32_t> counter(0, kMaxStampCounter);
  const std::string id_bytes = "abcdefghijklmnopqrstuvwxyz0123456789-";
  std::uniform_int_distribution<size_t> id_length(1, 40);
  for (int i = 0; i < 20'000; ++i) {
    // Every fourth sample is drawn before 1970, so negative millisecond values get steady
    // coverage.
    const std::int64_t ms = i % 4 == 0 ? before_1970(random) : any_ms(random);
    // The first byte is chosen from the 36 letters and digits only, because a leading '-' is
    // rejected. Later bytes may also be '-'. Lengths stay within 1 to 40, since 41 bytes fail the
    // shape check.
    std::string device(1, id_bytes[random() % 36]);
    for (size_t n = id_length(random); device.size() < n;) device += id_bytes[random() % 37];
    const std::uint32_t c = counter(random);
    const std::string text = format_stamp(ms, c, device);
    auto parsed = parse_stamp(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    ASSERT_EQ(*parsed, (ParsedStamp{ms, c, device})) << text;
  }
  // The two ends of the sampled range and the instants either side of 1970 must each survive a
  // round trip exactly.
  for (std::int64_t ms : {first, last, std::int64_t{-1}, std::int64_t{0}}) {
    EXPECT_EQ(parse_stamp(format_stamp(ms, 7, "d"))->ms, ms);
  }
}

TEST(Stamp, ShapeCheck) {
  const std::string good = "2024-05-01T09:30:00.250Z/0003/office-pc-7k2q";
  // Each case should pass or fail both is_valid_stamp and parse_stamp. Counters must be four
  // digits, separators and 'T'/'Z' exact and upper case, and device ids lower case, 1 to 40 bytes,
  // not starting with '-'.
  const std::vector<std::pair<std::string, bool>> cases = {
      {good, true},
      {"9998-12-31T23:59:59.999Z/9999/x", true},
      {"9999-01-01T00:00:00.000Z/0000/x", false},  // the reserved last year
      {"9999-12-31T23:59:59.999Z/9999/peer-0001", false},
      {"2024-05-01T09:30:00.250Z/0003/" + std::string(40, 'a'), true},
      {"2024-05-01T09:30:00.250Z/0003/", false},  // 30 bytes, no device id
      {"2024-05-01t09:30:00.250Z/0003/x", false},
      {"2024-05-01T09:30:00.250z/0003/x", false},
      {"2024-05-01T09:30:00.250Z/003/xy", false},
      {"2024-05-01T09:30:00.250Z/0003/-x", false},
      {"2024-05-01T09:30:00.250Z/0003/X", false},
      {"2024-05-01T09:30:00.250Z/0003/" + std::string(41, 'a'), false},
      {"2024/05-01T09:30:00.250Z/0003/x", false},
      {"2024-05-01T09:30:00,250Z/0003/x", false},
      {"2024-05-01T09:30:00.25aZ/0003/x", false},
      {"+024-05-01T09:30:00.250Z/0003/x", false},
      {"2024-05-01T09:30:00.250Z-0003/x", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(is_valid_stamp(text), valid) << text;
    EXPECT_EQ(parse_stamp(text).has_value(), valid) << text;
  }
}

// A field out of its range parses to another instant than its text sorts as ("2027-99-01" reads
// as March 2027 yet sorts above every 2027 stamp): such a stamp is no stamp for any reader.
TEST(Stamp, EveryFieldIsInItsRange) {
  // Only the date and time vary here. This shared tail supplies a counter and device id that are
  // themselves valid.
  const std::string tail = "Z/0000/x";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"2024-13-45T99:99:99.999", false},
      {"9998-13-01T00:00:00.000", false},
      {"2027-99-01T00:00:00.000", false},
      {"5000-99-99T00:00:00.000", false},
      {"2026-12-31T99:00:00.000", false},
      {"2024-00-10T00:00:00.000", false},
      {"2024-01-00T00:00:00.000", false},
      {"2024-01-32T00:00:00.000", false},
      {"2024-04-31T00:00:00.000", false},
      {"2023-02-29T00:00:00.000", false},
      {"1900-02-29T00:00:00.000", false},
      {"2024-05-01T24:00:00.000", false},
      {"2024-05-01T23:60:00.000", false},
      {"2024-05-01T23:59:60.000", false},
      {"2024-02-29T00:00:00.000", true},
      {"2000-02-29T00:00:00.000", true},
      {"0000-02-29T00:00:00.000", true},
      {"2024-12-31T23:59:59.999", true},
      {"0000-01-01T00:00:00.000", true},
      {"9998-12-31T23:59:59.999", true},
  };
  for (const auto& [time, valid] : cases) {
    const std::string text = time + tail;
    EXPECT_EQ(is_valid_stamp(text), valid) << text;
    auto parsed = parse_stamp(text);
    // ASSERT rather than EXPECT, because a stamp that parsed when it should not would make the
    // round-trip check below meaningless.
    ASSERT_EQ(parsed.has_value(), valid) << text;
    if (parsed) {
      // A stamp whose fields are all in range must format back to exactly its own text.
      EXPECT_EQ(format_stamp(parsed->ms, parsed->counter, parsed->device), text);
    }
  }
}

// The fixed-width counter makes "0009" sort below "0010". A device id that is a prefix of another
// sorts first. The largest counter in one millisecond sorts below the smallest counter in the
// next.
TEST(Stamp, ByteOrderIsTimeThenCounterThenDevice) {
  const std::string t = "2024-05-01T09:30:00.250Z/";
  EXPECT_LT(t + "0009/zz", t + "0010/aa");
  EXPECT_LT(t + "0010/aa", t + "0010/ab");
  EXPECT_LT(t + "0010/a", t + "0010/a-");
  EXPECT_LT(std::string_view("2024-05-01T09:30:00.250Z/9999/zz"),
            std::string_view("2024-05-01T09:30:00.251Z/0000/aa"));
}

TEST(SendRule, CountsWithinAMillisecondAndCarriesPastTheCounterLimit) {
  const std::int64_t t = 1'700'000'000'000;
  ClockState clock = clock_at(0, 0);
  std::vector<std::string> stamps;
  for (int i = 0; i < 3; ++i) {
    apply_send_rule(clock, t);
    stamps.push_back(format_stamp(clock));
  }
  // Position 24 is the '/' after the 24-byte date-time, so the substring is just the counter and
  // device.
  EXPECT_EQ(stamps[0].substr(24), "/0000/me");
  EXPECT_EQ(stamps[1].substr(24), "/0001/me");
  EXPECT_EQ(stamps[2].substr(24), "/0002/me");
  apply_send_rule(clock, t);  // a second write in the same millisecond continues
  EXPECT_EQ(clock.counter, 3u);
  // The clock's millisecond already exceeds this wall time, so only the counter advances, from 3
  // to 4.
  apply_send_rule(clock, t - 5000);  // a wall clock that stepped back changes nothing
  EXPECT_EQ(clock.ms, t);
  EXPECT_EQ(clock.counter, 4u);

  ClockState burst = clock_at(0, 0);
  std::string previous;
  // Counters 0 to 9999 use 10,000 stamps in millisecond t. The 10,001st call carries to t + 1 with
  // counter 0. previous starts empty, so the first comparison always holds.
  for (int i = 0; i < 10'001; ++i) {
    apply_send_rule(burst, t);
    const std::string stamp = format_stamp(burst);
    ASSERT_GT(stamp, previous);
    previous = stamp;
  }
  EXPECT_EQ(burst.ms, t + 1);
  EXPECT_EQ(burst.counter, 0u);
  EXPECT_EQ(previous, format_stamp(t + 1, 0, "me"));
}

TEST(ReceiveRule, Table) {
  const std::int64_t t = 1'700'000'000'000;
  struct Case {
    const char* what;
    ClockState clock;
    std::string g;
    std::int64_t now;
    std::int64_t ms;
    std::uint32_t counter;
  };
  // Expected results follow one pattern. ms becomes the largest of clock, received and now. The
  // counter restarts at 0 when now alone is largest, and is otherwise one past the largest counter
  // tied at that millisecond: max(5, 9) + 1 = 10 in the second case. Counter 9999 carries into the
  // next millisecond, and an unparsable stamp leaves the clock unchanged.
  const std::vector<Case> cases = {
      {"g ahead of clock and now", clock_at(t, 5), format_stamp(t + 10, 7, "o"), t, t + 10, 8},
      {"g and clock equal, ahead of now", clock_at(t, 5), format_stamp(t, 9, "o"), t - 1, t, 10},
      {"g and clock equal, clock counter larger", clock_at(t, 12), format_stamp(t, 9, "o"), t,
       t, 13},
      {"clock alone ahead", clock_at(t + 3, 2), format_stamp(t, 9, "o"), t, t + 3, 3},
      {"now ahead of both", clock_at(t, 5), format_stamp(t + 1, 9, "o"), t + 2, t + 2, 0},
      {"counter overflow carries", clock_at(t, 9999), format_stamp(t, 9999, "o"), t, t + 1, 0},
      {"g overflow carries", clock_at(0, 0), format_stamp(t, 9999, "o"), t - 1, t + 1, 0},
      {"unparsable g", clock_at(t, 5), "2024-bad", t + 100, t, 5},
      {"g before 1970", clock_at(0, 0), format_stamp(-5, 3, "o"), 0, 0, 1},
  };
  for (const auto& c : cases) {
    ClockState clock = c.clock;
    apply_receive_rule(clock, c.g, c.now);
    EXPECT_EQ(clock.ms, c.ms) << c.what;
    EXPECT_EQ(clock.counter, c.counter) << c.what;
    // The receive rule must never replace this device's id with the sender's.
    EXPECT_EQ(clock.device, c.clock.device) << c.what;
  }
}

TEST(ReceiveRule, TheNextLocalStampsFollowWhatWasRead) {
  const std::int64_t t = 1'700'000'000'000;
  ClockState clock = clock_at(0, 0);
  const std::string g = format_stamp(t + 60'000, 4, "other");
  // Receiving (t + 60,000, 4) moves the clock to counter 5. The send at wall time t is behind it,
  // so the counter rises to 6.
  apply_receive_rule(clock, g, t);
  apply_send_rule(clock, t);
  EXPECT_EQ(format_stamp(clock), format_stamp(t + 60'000, 6, "me"));

  ClockState fresh = clock_at(0, 0);
  // This received stamp lies behind now, so the clock jumps to (t, 0), and the following send in
  // the same millisecond gives counter 1.
  apply_receive_rule(fresh, format_stamp(t - 1, 3, "other"), t);
  apply_send_rule(fresh, t);
  EXPECT_EQ(fresh.counter, 1u);
  EXPECT_EQ(fresh.ms, t);

}

// A received stamp is followed however far ahead of this device's wall clock it is, so an edit
// made after reading it sorts above it: clocks that err by days or years lose no edit. Only a
// stamp more than a century ahead, which no real clock writes, leaves the clock; such a stamp is
// a bad line for the merge as well.
TEST(ReceiveRule, AStampAheadIsFollowedWhateverItsLeadUpToACentury) {
  const std::int64_t t = 1'700'000'000'000;
  // One century of lead, counted from the device's own wall time, is the largest a received stamp
  // may have and still be followed.
  const std::int64_t century = kMaxStampLeadMs;
  struct Case {
    const char* what;
    std::string g;
    bool followed;
  };
  // The cases straddle the limit. A lead of exactly a century with counter 9999 is followed, while
  // one more millisecond with counter 0 is not, so the ceiling sits between those two texts.
  const std::vector<Case> cases = {
      {"a day and a millisecond", format_stamp(t + kDay + 1, 3, "zz"), true},
      {"two days", format_stamp(t + 2 * kDay, 3, "zz"), true},
      {"400 days", format_stamp(t + 400 * kDay, 3, "zz"), true},
      {"five years", format_stamp(t + 5 * 365 * kDay, 3, "zz"), true},
      {"a century to the millisecond", format_stamp(t + century, 9999, "zz"), true},
      {"a century and a millisecond", format_stamp(t + century + 1, 0, "zz"), false},
      {"200 years", format_stamp(t + 200 * 365 * kDay, 0, "zz"), false},
      {"year 5000", "5000-01-01T00:00:00.000Z/0000/zz", false},
      {"last instant, last counter", "9998-12-31T23:59:59.999Z/9999/peer-0001", false},
  };
  for (const auto& c : cases) {
    ClockState clock = clock_at(t, 5);
    apply_receive_rule(clock, c.g, t);
    EXPECT_EQ(beyond_real_clocks(c.g, t), !c.followed) << c.what;
    // beyond_real_clocks and a plain byte comparison against stamp_ceiling must agree, so that the
    // ceiling text alone can sort stamps into followed and not followed.
    EXPECT_EQ(c.g < stamp_ceiling(t), c.followed) << c.what;
    if (!c.followed) {
      EXPECT_EQ(format_stamp(clock), format_stamp(t, 5, "me")) << c.what;
      continue;
    }
    auto g = parse_stamp(c.g);
    ASSERT_TRUE(g) << c.what;
    // Even after a years-long jump, the next local stamp at the old wall time must sort above the
    // stamp just received.
    apply_send_rule(clock, t);
    EXPECT_GT(format_stamp(clock), c.g) << c.what;
  }
  // A wall clock reset to 1970 (or before it, read as 0) follows today's stamps.
  ClockState reset = clock_at(0, 0);
  apply_receive_rule(reset, format_stamp(t, 7, "zz"), -5);
  // A negative wall time counts as 0, so the received (t, 7) wins outright and the counter becomes
  // 8.
  EXPECT_EQ(format_stamp(reset), format_stamp(t, 8, "me"));
  // At the end of the calendar every valid stamp is below the ceiling.
  EXPECT_LT(std::string("9998-12-31T23:59:59.999Z/9999/zz"),
            stamp_ceiling(253'370'764'799'999));
  // The ceiling must stay above the last valid stamp even when now is the largest int64 value.
  EXPECT_LT(std::string("9998-12-31T23:59:59.999Z/9999/zz"),
            stamp_ceiling(std::numeric_limits<std::int64_t>::max()));
}

// Stamps out of range, or in the reserved year 9999, never reach the clock, whatever the
// device's own time.
TEST(ReceiveRule, StampsThatAreNoStampsLeaveTheClock) {
  const std::int64_t t = 1'700'000'000'000;
  for (const std::string g :
       {"9999-12-31T23:59:59.999Z/9999/peer-0001", "9999-01-01T00:00:00.000Z/0000/zz",
        "9999-99-99T99:99:99.999Z/0000/zz", "9998-13-01T00:00:00.000Z/0000/zz",
        "9998-12-99T99:99:99.999Z/0000/zz", "2023-11-14T99:00:00.000Z/0000/zz",
        "2027-99-01T00:00:00.000Z/0000/zz", "5000-99-99T00:00:00.000Z/0000/zz"}) {
    // At now 0 the clock is ahead of the wall, yet these texts still must not move it.
    for (std::int64_t now : {t, std::int64_t{0}}) {
      ClockState clock = clock_at(t, 3);
      apply_receive_rule(clock, g, now);
      EXPECT_EQ(clock.ms, t) << g;
      EXPECT_EQ(clock.counter, 3u) << g;
    }
  }
}

TEST(Clock, AdoptsOnceStampsAndShowsTheId) {
  testing::TestDevice device(testing::make_temp_dir("clock"));
  device.host = "Phone";
  // The sync root is never touched in this test; adoption only reads and writes the data folder.
  const auto context = device.context("/unused");
  EXPECT_EQ(device.env.clock->device_id(), std::nullopt);
  std::string id;
  {
    auto guard = device.env.clock->lock();
    ASSERT_TRUE(guard.ok());
    ASSERT_TRUE(guard->adopt_device(context).ok());
    id = *guard->device_id();
    EXPECT_TRUE(id.starts_with("phone-")) << id;
    // After adoption, next_stamp issues stamps under the new id, with counter 0 and then 1 within
    // millisecond 1000.
    EXPECT_EQ(guard->next_stamp(1000), format_stamp(1000, 0, id));
    EXPECT_EQ(guard->next_stamp(1000), format_stamp(1000, 1, id));
    // The received stamp (5000, 2) lies ahead of both the clock and now, so the clock takes ms
    // 5000 and counter 3.
    guard->receive(format_stamp(5000, 2, "other"), 1000);
    EXPECT_EQ(guard->state().ms, 5000);
    EXPECT_EQ(guard->state().counter, 3u);
  }
  // The file changes; this process keeps the id it took first.
  std::filesystem::remove(device.data / "tavro-device.json");
  {
    auto guard = device.env.clock->lock();
    // A second adoption after the id file is deleted keeps the id already held, rather than
    // writing a new one.
    ASSERT_TRUE(guard->adopt_device(context).ok());
    EXPECT_EQ(guard->device_id(), id);
  }
  EXPECT_EQ(device.env.clock->device_id(), id);
}

TEST(Clock, AFailedAdoptionStoresNothingAndTheNextOneRetries) {
  const fs::path base = testing::make_temp_dir("clock");
  testing::TestDevice device(base / "blocked");
  // A plain file sits where the data folder should be, so creating the id file inside it fails
  // with the system's text.
  std::ofstream(device.data) << "a file where the data folder should be";
  const auto context = device.context("/unused");
  {
    auto guard = device.env.clock->lock();
    auto adopted = guard->adopt_device(context);
    ASSERT_FALSE(adopted.ok());
    EXPECT_EQ(adopted.error().message,
              (device.data / "tavro-device.json").string() + ": Not a directory (os error 20)");
    EXPECT_EQ(guard->device_id(), std::nullopt);
  }
  // A failed adoption leaves no id and does not poison the clock, so once the path is clear the
  // next lock and adoption succeed.
  fs::remove(device.data);
  auto guard = device.env.clock->lock();
  ASSERT_TRUE(guard.ok());
  EXPECT_TRUE(guard->adopt_device(context).ok());
}

TEST(Clock, AnExceptionInsideTheLockPoisonsItForGood) {
  SyncClock clock;
  try {
    auto guard = clock.lock();
    ASSERT_TRUE(guard.ok());
    // The counter write inside the guard shows the state is still reachable until the exception
    // escapes with the guard alive.
    guard->state().counter = 77;
    throw std::runtime_error("disk vanished");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(clock.poisoned());
  for (int i = 0; i < 2; ++i) {
    auto again = clock.lock();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, kClockPoisonedText);
  }
  // A poisoned clock reports no device id as well as refusing every later lock.
  EXPECT_EQ(clock.device_id(), std::nullopt);

  // An exception thrown and caught wholly inside the section, or before it, does not.
  SyncClock healthy;
  // An exception caught before the guard is taken, or caught while the guard is still held, must
  // not poison the clock.
  try {
    throw std::runtime_error("before");
  } catch (const std::runtime_error&) {
    auto guard = healthy.lock();
    ASSERT_TRUE(guard.ok());
  }
  {
    auto guard = healthy.lock();
    try {
      throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(healthy.poisoned());
  EXPECT_TRUE(healthy.lock().ok());
}

// Four threads each take 2000 stamps, with the wall time rising every 100 stamps. The clock's
// millisecond can run ahead of a thread's now, yet stamps must still rise within each thread.
TEST(Clock, ThreadsStampingAtOnceNeverShareOrReorderStamps) {
  SyncClock clock;
  {
    auto guard = clock.lock();
    guard->state().device = "dev-0001";
  }
  constexpr int kThreads = 4;
  constexpr int kStamps = 2000;
  std::vector<std::vector<std::string>> issued(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < kStamps; ++n) {
        auto guard = clock.lock();
        issued[i].push_back(guard->next_stamp(1'700'000'000'000 + n / 100));
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : issued) {
    for (size_t n = 1; n < list.size(); ++n) ASSERT_LT(list[n - 1], list[n]);
    all.insert(list.begin(), list.end());
  }
  // A set of 8000 entries means no stamp was issued twice across threads.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kStamps));
}

}  // namespace
}  // namespace kvl::sync
