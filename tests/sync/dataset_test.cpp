#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "lib/atomic_file.h"
#include "lib/file_faults.h"
#include "tavro-sync/app.h"
#include "tavro-sync/compact.h"
#include "tavro-sync/merge.h"
#include "tavro-sync/store.h"
#include "sync/dataset_fixtures.h"

namespace kvl::sync {
namespace {

using testing::read_file;
using testing::DatasetDevice;
using testing::write_file;
namespace fs = std::filesystem;

constexpr std::string_view kDs = "apps/kvl/library";

std::string line(std::string_view r, std::optional<std::string_view> f, std::string_view v,
                 std::string_view t) {
  std::string out = R"({"r":")" + std::string(r) + "\"";
  if (f) out += R"(,"f":")" + std::string(*f) + "\"";
  return out + R"(,"v":)" + std::string(v) + R"(,"t":")" + std::string(t) + "\"}\n";
}

OpIn set(std::string r, std::string f, json v) {
  return {std::move(r), std::move(f), std::move(v)};
}

DatasetRead read_ok(DatasetDevice& device, std::string_view ds = kDs) {
  auto read = read_dataset(device.context(), ds);
  EXPECT_TRUE(read.ok()) << read.error().message;
  return read.ok() ? *read : DatasetRead{};
}

std::uint64_t write_ok(DatasetDevice& device, const std::vector<OpIn>& ops) {
  auto written = write_ops(device.context(), kDs, ops);
  EXPECT_TRUE(written.ok()) << written.error().message;
  return written.ok() ? *written : 0;
}

TEST(ReadDataset, AnEmptyDatasetAnswersEmptyMembersAndLeavesTheClock) {
  DatasetDevice device;
  DatasetRead read = read_ok(device);
  EXPECT_EQ(dataset_read_json(read),
            R"({"records":{},"bad":0,"files":[],"skipped":[],"own":false,"dev":"pc-test","dir":")" +
                (device.root() / "apps/kvl/library").string() + R"(","sig":"","prev":[],"devices":[]})");
  EXPECT_EQ(device.clock_state().ms, 0);
}

TEST(ReadDataset, NamesTheIdsTheDataFolderHeldBeforeSoTheJoinKeepsTheirHistory) {
  DatasetDevice device;
  EXPECT_EQ(read_ok(device).prev, std::vector<std::string>{});
  write_file(device.data() / "tavro-machine.json",
             R"({"machine":"m","previous":["old-0001","Bad Id","pc-test"]})" "\n");
  DatasetRead read = read_ok(device);
  EXPECT_EQ(read.prev, std::vector<std::string>{"old-0001"});
  EXPECT_TRUE(dataset_read_json(read).ends_with(R"(,"prev":["old-0001"],"devices":[]})"));
  // An id the relay holds every line of is no longer pushed, but its log is still this
  // library's history: a join that found only it must not run as a new device.
  ASSERT_TRUE(end_previous_ids(device.data(), {"old-0001"}).ok());
  EXPECT_EQ(parse_machine_record(read_file(device.data() / "tavro-machine.json"))->ended,
            std::vector<std::string>{"old-0001"});
  EXPECT_EQ(read_ok(device).prev, std::vector<std::string>{"old-0001"});
}

// The relayed log holds the lines of every other device the relay brought: devices are counted
// by the stamps of the lines read, and this device by its own log before it holds a line.
TEST(ReadDataset, AnswersTheDevicesWhoseLinesItReadNotTheFiles) {
  DatasetDevice device;
  const auto at = [](std::string_view dev) { return "2024-05-01T00:00:00.000Z/0000/" + std::string(dev); };
  write_file(device.log_folder() / "a-1.jsonl", line("a", "x", "1", at("a-1")));
  write_file(device.log_folder() / "pc-test.relayed.jsonl",
             line("b", "x", "1", at("b-2")) + line("c", "x", "1", at("c-3")) + line("d", "x", "1", at("b-2")));
  EXPECT_EQ(read_ok(device).devices, (std::vector<std::string>{"a-1", "b-2", "c-3"}));
  write_file(device.own_log(), "");
  DatasetRead read = read_ok(device);
  EXPECT_EQ(read.files.size(), 3u);
  EXPECT_EQ(read.devices, (std::vector<std::string>{"a-1", "b-2", "c-3", "pc-test"}));
  EXPECT_TRUE(dataset_read_json(read).ends_with(R"(,"devices":["a-1","b-2","c-3","pc-test"]})"));
}

TEST(ReadDataset, MergesEveryLogCountsBadLinesAndSkipsNewerFormats) {
  DatasetDevice device;
  const std::string far = "9999-12-31T23:59:59.999Z/0000/future";
  write_file(device.log_folder() / "a-1.jsonl",
             line("b", "x", "1", "2024-05-01T00:00:00.000Z/0000/a-1") + "bad\n" +
                 line("a", "x", "\"old\"", "2024-05-01T00:00:00.000Z/0000/a-1"));
  write_file(device.log_folder() / "b-2.jsonl",
             line("a", "x", "\"new\"", "2024-05-01T12:00:00.000Z/0000/b-2") + "{\n" +
                 line("c", std::nullopt, "null", "2024-05-02T00:00:00.000Z/0007/b-2"));
  write_file(device.log_folder() / "c-3.jsonl",
             R"({"tavro":"log","v":2})" "\n" + line("a", "x", "9", far) + "bad\n");
  write_file(device.own_log(), "");
  write_file(device.log_folder() / "_history" / "pc-test-202405.jsonl", line("z", "x", "1", far));
  DatasetRead read = read_ok(device);
  EXPECT_EQ(read.records, R"({"a":{"x":"new"},"b":{"x":1}})");
  EXPECT_EQ(read.bad, 2u);
  EXPECT_EQ(read.files, (std::vector<std::string>{"a-1.jsonl", "b-2.jsonl", "c-3.jsonl", "pc-test.jsonl"}));
  EXPECT_EQ(read.skipped, std::vector<std::string>{"c-3.jsonl"});
  EXPECT_TRUE(read.own);
  EXPECT_EQ(read.sig, log_dir_signature(device.root() / kDs));
  // The greatest stamp read is the whole-record line of c; the skipped log's does not count.
  ClockState clock = device.clock_state();
  EXPECT_EQ(format_stamp(clock.ms, clock.counter, "x"), "2024-05-02T00:00:00.000Z/0008/x");
}

// A line years ahead merges and lifts the clock, so the next edits here beat it. A stamp more
// than a century ahead, which no real clock writes, is a bad line: it holds no field, hides no
// record and leaves the clock.
TEST(ReadDataset, AStampPastACenturyIsABadLineAndTheClockFollowsEveryOther) {
  DatasetDevice device;
  const std::string far = "9998-01-01T00:00:00.000Z/0005/other";
  const std::string two_centuries = format_stamp(device.now() + 200 * 365 * 86'400'000LL, 0, "other");
  const std::int64_t ahead_ms = device.now() + 3 * 365 * 86'400'000LL;
  const std::string ahead = format_stamp(ahead_ms, 7, "other");
  write_file(device.log_folder() / "other.jsonl",
             line("a", "x", "1", far) + line("a", "y", "0", ahead) +
                 line("b", "z", "0", format_stamp(device.now() - 3'600'000, 0, "other")) +
                 line("b", std::nullopt, "null", two_centuries));
  DatasetRead first = read_ok(device);
  EXPECT_EQ(first.records, R"({"a":{"y":0},"b":{"z":0}})");
  EXPECT_EQ(first.bad, 2u);
  ASSERT_EQ(write_ok(device, {set("a", "x", 2), set("a", "y", 3)}), 2u);
  ASSERT_EQ(write_ok(device, {set("a", "y", 4)}), 1u);
  DatasetRead read = read_ok(device);
  EXPECT_EQ(read.records, R"({"a":{"x":2,"y":4},"b":{"z":0}})");
  EXPECT_EQ(read.bad, 2u);
  ParsedLog own = parse_log(read_file(device.own_log()));
  ASSERT_EQ(own.records.size(), 3u);
  EXPECT_EQ(own.records[0].t, format_stamp(ahead_ms, 9, "pc-test"));
  EXPECT_EQ(own.records[2].t, format_stamp(ahead_ms, 11, "pc-test"));
}

// A program restarted after its clock ran ahead and was set right: its first write, with no
// read before it, still stamps above everything its own log holds, however far ahead that ran.
// A line no real clock writes is left out there too.
TEST(WriteOps, TheFirstWriteOfAProcessStampsAboveTheOwnLogWhateverTheClockSays) {
  const std::int64_t hour = 3'600'000;
  for (std::int64_t lead : {3 * hour, 23 * hour, 49 * hour, 5 * 365 * 24 * hour}) {
    SCOPED_TRACE(lead);
    DatasetDevice device;
    const std::string before = format_stamp(device.now() + lead, 4, device.id());
    write_file(device.own_log(),
               line("a", "x", "1", before) +
                   line("b", "x", "1", "9998-01-01T00:00:00.000Z/0000/" + device.id()));
    ASSERT_EQ(write_ok(device, {set("a", "x", 2)}), 1u);
    ParsedLog own = parse_log(read_file(device.own_log()));
    ASSERT_EQ(own.records.size(), 3u);
    EXPECT_EQ(own.records[2].t, format_stamp(device.now() + lead, 6, device.id()));
    EXPECT_EQ(read_ok(device).records, R"({"a":{"x":2}})");
  }
}

// No own stamp is written past this device's ceiling, where it would be a bad line on every
// device, this one included. The clock comes near it by a line read just below it, by the own
// log, or by a wall clock set back after that; a write that would need a stamp past it is
// refused whole and goes in once the wall clock has moved on.
TEST(WriteOps, NoOwnStampIsWrittenPastTheCeiling) {
  enum class Via { PeerLine, OwnLog };
  struct Case {
    const char* what;
    Via via;
    std::int64_t below_ceiling_ms;  // the line read: this far below the ceiling's millisecond
    std::uint32_t counter;          // and this counter
    std::int64_t set_back_ms;       // the wall clock before the write
    std::size_t edits;
    bool refused;
  };
  const std::int64_t day = 86'400'000;
  const Case cases[] = {
      {"read at the ceiling", Via::PeerLine, 0, 0, 0, 1, false},
      {"read the last stamp below it", Via::PeerLine, 1, 9999, 0, 1, true},
      {"read one counter below that", Via::PeerLine, 1, 9998, 0, 1, true},
      {"read two counters below: one edit fits", Via::PeerLine, 1, 9997, 0, 1, false},
      {"read two counters below: two edits do not", Via::PeerLine, 1, 9997, 0, 2, true},
      {"read the last millisecond's first stamp: a write of 9,998", Via::PeerLine, 1, 0, 0,
       9'998, false},
      {"read the last millisecond's first stamp: a write of 9,999", Via::PeerLine, 1, 0, 0,
       9'999, true},
      {"read a day below, then the clock set back two", Via::PeerLine, day, 0, 2 * day, 1, true},
      {"own log at the ceiling", Via::OwnLog, 0, 0, 0, 1, false},
      {"own log at the last stamp below it", Via::OwnLog, 1, 9999, 0, 1, true},
      {"own log two counters below", Via::OwnLog, 1, 9997, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DatasetDevice device;
    const std::int64_t ceiling_ms = device.now() + kMaxStampLeadMs + 1;
    const std::string near = format_stamp(ceiling_ms - c.below_ceiling_ms, c.counter,
                                          c.via == Via::OwnLog ? device.id() : "peer");
    write_file(c.via == Via::OwnLog ? device.own_log() : device.log_folder() / "peer.jsonl",
               line("near", "x", "1", near));
    if (c.via == Via::PeerLine) read_ok(device);
    device.set_now(device.now() - c.set_back_ms);
    std::vector<OpIn> ops;
    for (std::size_t i = 0; i < c.edits; ++i) ops.push_back(set("a", "x", static_cast<int>(i)));
    const std::string before = read_file(device.own_log());
    auto written = write_ops(device.context(), kDs, ops);
    if (c.refused) {
      EXPECT_EQ(written.ok() ? "written" : written.error().message, kClockAtCeilingText);
      if (written.ok()) continue;
      EXPECT_EQ(read_file(device.own_log()), before);
      // The ceiling moves on with the wall clock: the same edits then go in.
      device.set_now(device.now() + c.set_back_ms + 2);
      written = write_ops(device.context(), kDs, ops);
    }
    EXPECT_TRUE(written.ok()) << written.error().message;
    ParsedLog own = parse_log(read_file(device.own_log()));
    if (own.records.empty()) continue;
    EXPECT_LT(own.records.back().t, stamp_ceiling(device.now()));
    const json records = json::parse(read_ok(device).records);
    EXPECT_EQ(records["a"]["x"], static_cast<int>(c.edits - 1)) << records.dump();
  }
}

// Compaction changes no read: a line past the ceiling wins no field there, so the later edits
// stay in the own log instead of moving to the history; and it stays itself, since the ceiling
// follows this device's wall clock. A clock set back compacting a line written while it was
// right must not lose that edit for every reader; a clock reset to 1970 judges as a right one.
TEST(CompactDeviceLog, ALinePastTheCeilingWinsNoFieldAndStays) {
  const std::int64_t day = 86'400'000;
  const std::int64_t year = 365 * day;
  struct Case {
    const char* what;
    std::int64_t beyond_lead;  // from the right time; 0 for the last valid year
    std::int64_t compact_set_back;
    CompactionReport report;
    const char* records;
  };
  const Case cases[] = {
      {"a 9998 line, right clock", 0, 0, {2, 1}, R"({"a":{"x":2}})"},
      {"a line of 2084, a clock reset to 1970", 60 * year, 1'714'555'800'250, {1, 2},
       R"({"a":{"x":9}})"},
      {"a line a day short of a century, a clock set back two days", kMaxStampLeadMs - day,
       2 * day, {2, 1}, R"({"a":{"x":9}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DatasetDevice device;
    const std::string beyond = c.beyond_lead == 0
                                   ? "9998-01-01T00:00:00.000Z/0000/" + device.id()
                                   : format_stamp(device.now() + c.beyond_lead, 0, device.id());
    const std::string beyond_line = line("a", "x", "9", beyond);
    write_file(device.own_log(), line("a", "x", "1", format_stamp(device.now(), 0, device.id())) +
                                     beyond_line +
                                     line("a", "x", "2", format_stamp(device.now(), 1, device.id())));
    EXPECT_EQ(read_ok(device).records, c.records);
    auto report = compact_device_log(*parse_dataset(device.root(), kDs), device.id(),
                                     device.now() - c.compact_set_back);
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_EQ(*report, c.report);
    EXPECT_EQ(read_ok(device).records, c.records);
    EXPECT_NE(read_file(device.own_log()).find(beyond_line), std::string::npos);
  }
}

TEST(ReadDataset, AnUnreadableLogFailsWithTheSystemTextAndLeavesTheClock) {
  if (testing::running_as_root()) GTEST_SKIP() << "root reads every file";
  DatasetDevice device;
  write_file(device.log_folder() / "a.jsonl", line("a", "x", "1", "2030-01-01T00:00:00.000Z/0000/a"));
  write_file(device.log_folder() / "b.jsonl", line("b", "x", "1", "2030-01-01T00:00:00.000Z/0000/b"));
  ::chmod((device.log_folder() / "b.jsonl").c_str(), 0);
  auto read = read_dataset(device.context(), kDs);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message, "Permission denied (os error 13)");
  EXPECT_EQ(device.clock_state().ms, 0);
}

// A log past the size cap is left out of the read and named, like a log of a newer format, and
// the others are merged. The file is sparse: its size is refused before a byte is read. A write
// to an own log past the cap would be left out of every read: it fails naming the log.
TEST(ReadDataset, ALogPastTheSizeCapIsLeftOutAndNamedAndTheRestRead) {
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "own log" : "another device's log");
    DatasetDevice device;
    write_file(device.log_folder() / "a.jsonl",
               line("a", "x", "1", "2030-01-01T00:00:00.000Z/0000/a"));
    const fs::path huge = own ? device.own_log() : device.log_folder() / "huge-pc.jsonl";
    write_file(huge, "");
    fs::resize_file(huge, 300u << 20);
    auto read = read_dataset(device.context(), kDs);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read->skipped, std::vector<std::string>{huge.filename().native()});
    EXPECT_EQ(json::parse(read->records), json::parse(R"({"a":{"x":1}})"));

    auto written = write_ops(device.context(), kDs, {set("b", "x", 2)});
    if (own) {
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error().message, huge.native() + ": file larger than 268435456 bytes");
    } else {
      EXPECT_TRUE(written.ok()) << written.error().message;
    }
    EXPECT_EQ(fs::file_size(huge), 300u << 20);
  }
}

// A plain file where a folder of the root or the dataset should be is named, as a link or a
// FIFO there is, by reads and writes alike.
TEST(ReadDataset, APlainFileWhereAFolderShouldBeIsNamed) {
  struct Case {
    const char* file;  // below the device's root; "" is the root itself
    const char* root;  // the root the context names, below the device's root
  } cases[] = {{"", ""}, {"up", "up/root"}, {"apps", ""}, {"apps/kvl/library/log", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    DatasetDevice device;
    auto below = [&](std::string_view rel) { return rel.empty() ? device.root() : device.root() / rel; };
    const fs::path file = below(c.file);
    fs::remove_all(file);
    write_file(file, "x");
    SyncContext context = device.context();
    context.root = below(c.root);
    const std::string expected = "not a folder: " + file.native();
    auto read = read_dataset(context, kDs);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message, expected);
    auto written = write_ops(context, kDs, {set("a", "x", 1)});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message, expected);
  }
}

TEST(ReadDataset, RefusesABadDatasetName) {
  DatasetDevice device;
  auto bad = read_dataset(device.context(), "Apps/kvl");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "bad dataset: Apps/kvl");
}

TEST(DatasetCommands, APoisonedClockRefusesReadsAndWritesAndWritesNothing) {
  DatasetDevice device;
  device.poison_clock();
  auto read = read_dataset(device.context(), kDs);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message, "clock poisoned");
  auto written = write_ops(device.context(), kDs, {set("a", "x", 1)});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, "clock poisoned");
  EXPECT_FALSE(fs::exists(device.root() / "apps"));
}

TEST(WriteOps, AnEmptyListTouchesNothingEvenForABadDataset) {
  DatasetDevice device;
  auto written = write_ops(device.context(), "Not A Dataset", {});
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, 0u);
  EXPECT_TRUE(fs::is_empty(device.root()));
  EXPECT_FALSE(device.clock_state().device.has_value());
}

TEST(WriteOps, AppendsOneBlockWithAHeaderForANewLog) {
  DatasetDevice device;
  ASSERT_EQ(write_ok(device, {set("a", "x", "1"), {"a", std::nullopt, 5}, {"", "x", 1},
                              {"b", "", 1}, set("b", "y", json::parse(R"({"b":1,"a":2})"))}),
            3u);
  EXPECT_EQ(read_file(device.own_log()),
            R"({"tavro":"log","v":1,"ds":"kvl.library","dev":"pc-test"})" "\n"
            R"({"r":"a","f":"x","v":"1","t":"2024-05-01T09:30:00.250Z/0000/pc-test"})" "\n"
            R"({"r":"a","v":null,"t":"2024-05-01T09:30:00.250Z/0001/pc-test"})" "\n"
            R"({"r":"b","f":"y","v":{"a":2,"b":1},"t":"2024-05-01T09:30:00.250Z/0002/pc-test"})" "\n");
  // A second write in the same millisecond goes on counting.
  ASSERT_EQ(write_ok(device, {set("c", "x", 1)}), 1u);
  EXPECT_EQ(parse_log(read_file(device.own_log())).records.back().t,
            "2024-05-01T09:30:00.250Z/0003/pc-test");
}

TEST(WriteOps, OnlyInvalidOperationsStillMendTheLogsStart) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string after;
  };
  const std::string header = R"({"tavro":"log","v":1,"ds":"kvl.library","dev":"pc-test"})" "\n";
  const Case cases[] = {
      {"missing", std::nullopt, header},
      {"empty", "", header},
      {"unterminated", "{\"r\":", "{\"r\":\n"},
      {"terminated", header, header},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DatasetDevice device;
    if (c.before) write_file(device.own_log(), *c.before);
    EXPECT_EQ(write_ok(device, {{"", "x", 1}, {"a", "", 1}}), 0u);
    EXPECT_EQ(read_file(device.own_log()), c.after);
  }
}

TEST(WriteOps, AnUnterminatedLastLineGetsANewlineBeforeTheBlock) {
  DatasetDevice device;
  write_file(device.own_log(), "{\"torn");
  ASSERT_EQ(write_ok(device, {set("a", "x", 1)}), 1u);
  ParsedLog log = parse_log(read_file(device.own_log()));
  EXPECT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.bad, 1u);
  EXPECT_FALSE(log.header.has_value());
}

TEST(WriteOps, StampsRiseWithinOneMillisecondAndCarryIntoTheNext) {
  DatasetDevice device;
  std::vector<OpIn> ops;
  for (int i = 0; i < 10'001; ++i) ops.push_back(set("r" + std::to_string(i), "x", i));
  ASSERT_EQ(write_ok(device, ops), 10'001u);
  ParsedLog log = parse_log(read_file(device.own_log()));
  ASSERT_EQ(log.records.size(), 10'001u);
  for (std::size_t i = 1; i < log.records.size(); ++i) {
    ASSERT_LT(log.records[i - 1].t, log.records[i].t);
  }
  EXPECT_EQ(log.records[9'999].t, "2024-05-01T09:30:00.250Z/9999/pc-test");
  EXPECT_EQ(log.records[10'000].t, "2024-05-01T09:30:00.251Z/0000/pc-test");
}

// The log compacts when it holds more than 4 × live + 200 records, whether the records came
// in one call or in several (the later calls count from what this process saw), also after
// an earlier compaction.
TEST(WriteOps, CompactsWhenSupersededRecordsDominate) {
  struct Case {
    std::vector<int> batches;
    std::size_t records_after;
    bool history;
  };
  const Case cases[] = {
      {{205}, 1, true},           {{204}, 204, false},        {{204, 1}, 1, true},
      {{100, 100, 4}, 204, false}, {{1, 1, 203}, 1, true},    {{205, 203}, 204, true},
      {{205, 204}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.batches));
    DatasetDevice device;
    int total = 0;
    for (int batch : c.batches) {
      std::vector<OpIn> ops;
      for (int i = 0; i < batch; ++i) ops.push_back(set("a", "x", total++));
      ASSERT_EQ(write_ok(device, ops), static_cast<std::uint64_t>(batch));
      device.set_now(device.now() + 1);
    }
    ParsedLog log = parse_log(read_file(device.own_log()));
    EXPECT_EQ(log.records.size(), c.records_after);
    EXPECT_EQ(fs::exists(device.log_folder() / "_history"), c.history);
    EXPECT_EQ(read_ok(device).records, R"({"a":{"x":)" + std::to_string(total - 1) + "}}");
  }
}

// A FIFO where the history folder should be: writes still answer, nothing is lost, and the read
// names the place.
TEST(WriteOps, AHistoryPlaceThatIsNoFolderKeepsEveryLineAndIsNamed) {
  DatasetDevice device;
  ASSERT_EQ(write_ok(device, {set("a", "x", 0)}), 1u);
  ASSERT_EQ(::mkfifo((device.log_folder() / "_history").c_str(), 0644), 0);
  for (int i = 1; i <= 300; ++i) ASSERT_EQ(write_ok(device, {set("a", "x", i)}), 1u);
  DatasetRead read = read_ok(device);
  EXPECT_EQ(read.skipped, std::vector<std::string>{"_history"});
  EXPECT_EQ(json::parse(read.records), json::parse(R"({"a":{"x":300}})"));
  EXPECT_EQ(parse_log(read_file(device.own_log())).records.size(), 301u);
  struct stat info {};
  ASSERT_EQ(::lstat((device.log_folder() / "_history").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A compaction that fails half way (history takes one month's lines, then meets a folder where
// the next month's file should be) is not tried again on every write: each try would append the
// same superseded lines to history once more.
TEST(WriteOps, AFailedCompactionDoesNotAppendTheSameHistoryOnEveryWrite) {
  DatasetDevice device;
  std::string text = log_header_line("kvl.library", "pc-test") + "\n";
  for (int i = 0; i < 300; ++i) {
    char t[64];
    std::snprintf(t, sizeof t, "2024-05-01T09:00:%02d.%03dZ/0000/pc-test", i / 1000, i % 1000);
    text += line("a", "x", std::to_string(i), t);
  }
  text += line("a", "x", "300", "2024-06-01T09:00:00.000Z/0000/pc-test");
  text += line("a", "x", "301", "2024-06-01T09:00:00.001Z/0000/pc-test");
  write_file(device.own_log(), text);
  const fs::path history = device.log_folder() / "_history";
  fs::create_directories(history / "pc-test-202406.jsonl");
  for (int i = 0; i < 5; ++i) ASSERT_EQ(write_ok(device, {set("b", "x", i)}), 1u);
  std::ifstream in(history / "pc-test-202405.jsonl");
  int moved = 0;
  for (std::string l; std::getline(in, l);) ++moved;
  EXPECT_EQ(moved, 300);
  EXPECT_EQ(json::parse(read_ok(device).records), json::parse(R"({"a":{"x":301},"b":{"x":4}})"));
}

TEST(WriteOps, ALogChangedBehindTheProcessIsCountedAfresh) {
  DatasetDevice device;
  std::vector<OpIn> ops;
  for (int i = 0; i < 150; ++i) ops.push_back(set("a", "x", i));
  ASSERT_EQ(write_ok(device, ops), 150u);
  // Another writer adds 60 superseded lines; the next write must see them.
  std::string extra;
  for (int i = 0; i < 60; ++i) extra += line("a", "x", "0", "2000-01-01T00:00:00.000Z/0000/pc-test");
  std::string text = read_file(device.own_log()) + extra;
  write_file(device.own_log(), text);
  ASSERT_EQ(write_ok(device, {set("a", "x", 999)}), 1u);
  EXPECT_EQ(parse_log(read_file(device.own_log())).records.size(), 1u);
}

TEST(WriteOps, ANewerFormatOwnLogGetsTheLinesButIsNeverCompacted) {
  DatasetDevice device;
  write_file(device.own_log(), R"({"tavro":"log","v":2})" "\n");
  std::vector<OpIn> ops;
  for (int i = 0; i < 300; ++i) ops.push_back(set("a", "x", i));
  ASSERT_EQ(write_ok(device, ops), 300u);
  ASSERT_EQ(write_ok(device, {set("a", "x", 1)}), 1u);
  EXPECT_FALSE(fs::exists(device.log_folder() / "_history"));
  std::string text = read_file(device.own_log());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 302);
}

TEST(WriteOps, AFailedAppendIsTheAnswerAndTheNextWriteStartsANewLine) {
  DatasetDevice device;
  ASSERT_EQ(write_ok(device, {set("a", "x", 1)}), 1u);
  fail_nth_file_step(FileStep::Write, 1, std::make_error_code(std::errc::no_space_on_device));
  auto failed = write_ops(device.context(), kDs, {set("b", "x", 1)});
  clear_file_faults();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "No space left on device (os error 28)");
  // A torn block: the next write ends it before its own lines.
  std::string text = read_file(device.own_log());
  write_file(device.own_log(), text + "{\"r\":\"b\",\"f\"");
  ASSERT_EQ(write_ok(device, {set("c", "x", 1)}), 1u);
  ParsedLog log = parse_log(read_file(device.own_log()));
  EXPECT_EQ(log.records.size(), 2u);
  EXPECT_EQ(log.bad, 1u);
}

TEST(WriteOps, AFailedCompactionStillAnswersTheCount) {
  DatasetDevice device;
  std::vector<OpIn> ops;
  for (int i = 0; i < 205; ++i) ops.push_back(set("a", "x", i));
  ASSERT_TRUE(open_device(device.context()).ok());  // the first rename is then the compaction's
  fail_nth_file_step(FileStep::Rename, 1, std::make_error_code(std::errc::io_error));
  auto written = write_ops(device.context(), kDs, ops);
  clear_file_faults();
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, 205u);
  EXPECT_EQ(parse_log(read_file(device.own_log())).records.size(), 205u);
  EXPECT_EQ(read_ok(device).records, R"({"a":{"x":204}})");
  // A failed try is not repeated at the next write (each try appends the superseded lines to
  // history again): the log compacts once it has doubled.
  ASSERT_EQ(write_ok(device, {set("a", "x", 205)}), 1u);
  EXPECT_EQ(parse_log(read_file(device.own_log())).records.size(), 206u);
  std::vector<OpIn> more;
  for (int i = 0; i < 410; ++i) more.push_back(set("a", "x", 206 + i));
  ASSERT_EQ(write_ok(device, more), 410u);
  EXPECT_EQ(parse_log(read_file(device.own_log())).records.size(), 1u);
}

// A real full disk: a small tmpfs over the sync root, in a mount namespace of this process.
TEST(WriteOps, AFullDiskDuringCompactionKeepsEveryAcknowledgedLine) {
  DatasetDevice device;
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", device.root().c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no private tmpfs here";
  }
  // 205 lines of about 230 bytes fit; their history copy does not fit beside them.
  std::vector<OpIn> ops;
  for (int i = 0; i < 205; ++i) ops.push_back(set("a", "x", std::string(180, 'v') + std::to_string(i)));
  auto written = write_ops(device.context(), kDs, ops);
  ASSERT_TRUE(written.ok()) << written.error().message;
  EXPECT_EQ(*written, 205u);
  std::string log = read_file(device.own_log());
  EXPECT_EQ(parse_log(log).records.size(), 205u);
  auto compacted = compact_device_log(*parse_dataset(device.root(), kDs), device.id());
  ASSERT_FALSE(compacted.ok());
  EXPECT_EQ(compacted.error().message, "No space left on device (os error 28)");
  EXPECT_EQ(read_file(device.own_log()), log);
  EXPECT_EQ(read_ok(device).records, R"({"a":{"x":")" + std::string(180, 'v') + "204\"}}");
  ::umount(device.root().c_str());
}

TEST(WriteOps, AnUnreadableLogFailsAfterStamping) {
  DatasetDevice device;
  fs::create_directories(device.own_log());  // a folder in the log's place
  auto written = write_ops(device.context(), kDs, {set("a", "x", 1)});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, "Is a directory (os error 21)");
  EXPECT_EQ(device.clock_state().ms, device.now());
}

TEST(WriteOps, StaleTemporaryFilesBesideTheLogAreNeverReadAsLogs) {
  DatasetDevice device;
  write_file(device.log_folder() / "pc-test.jsonl.999999.1.tmp",
             line("ghost", "x", "1", "2024-01-01T00:00:00.000Z/0000/pc-test"));
  write_file(device.log_folder() / "pc-test.jsonl.tmp",
             line("ghost", "x", "1", "2024-01-01T00:00:00.000Z/0000/pc-test"));
  ASSERT_EQ(write_ok(device, {set("a", "x", 1)}), 1u);
  DatasetRead read = read_ok(device);
  EXPECT_EQ(read.records, R"({"a":{"x":1}})");
  EXPECT_EQ(read.files, std::vector<std::string>{"pc-test.jsonl"});
  // The killed writer's leftover went with the write; the other name is no temporary file of
  // a writer and stays.
  EXPECT_FALSE(fs::exists(device.log_folder() / "pc-test.jsonl.999999.1.tmp"));
  EXPECT_TRUE(fs::exists(device.log_folder() / "pc-test.jsonl.tmp"));
}

// Two processes on one data folder share one device id and one own log; each compacts it
// while the other appends. No acknowledged line may be lost.
TEST(WriteOps, TwoProcessesWritingAndCompactingOneLogLoseNothing) {
  DatasetDevice device;
  const int kRounds = 60;
  const int kBatch = 40;
  auto run = [&](int writer) {
    for (int round = 0; round < kRounds; ++round) {
      std::vector<OpIn> ops;
      // Each writer rewrites its own few fields, so superseded lines pile up and compaction runs.
      for (int i = 0; i < kBatch; ++i) {
        ops.push_back(set("w" + std::to_string(writer) + "-" + std::to_string(i % 4), "x",
                          round * kBatch + i));
      }
      ops.push_back(set("w" + std::to_string(writer) + "-round" + std::to_string(round), "x", round));
      auto written = write_ops(device.context(), kDs, ops);
      if (!written.ok() || *written != ops.size()) return false;
    }
    return true;
  };
  
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(run(1) ? 0 : 1);
  bool parent_ok = run(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(parent_ok);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  json records = json::parse(read_ok(device).records);
  for (int writer = 0; writer < 2; ++writer) {
    for (int round = 0; round < kRounds; ++round) {
      EXPECT_EQ(records["w" + std::to_string(writer) + "-round" + std::to_string(round)]["x"], round);
    }
  }
  // Every line either stayed live or went to history.
  std::size_t lines = parse_log(read_file(device.own_log())).records.size();
  for (const auto& entry : fs::directory_iterator(device.log_folder() / "_history")) {
    lines += parse_log(read_file(entry.path())).records.size();
  }
  EXPECT_GE(lines, static_cast<std::size_t>(2 * kRounds * (kBatch + 1)));
}

// A folder synchroniser that met two versions of a file keeps one and renames the other aside,
// and deletes the oldest copies once it holds ten. The next write takes back what the copies
// of this device's files hold; copies of another device's log are that device's to fold.
TEST(WriteOps, FoldsTheConflictCopiesOfTheOwnFilesBackAndRemovesThem) {
  DatasetDevice device;
  auto own = [](std::string_view r, int ms) {
    return line(r, "x", "1", "2024-05-01T09:00:00.00" + std::to_string(ms) + "Z/0000/pc-test");
  };
  const std::string other_line = line("o", "x", "1", "2024-05-01T09:00:00.000Z/0000/other-0001");
  const std::string header = R"({"tavro":"log","v":1,"ds":"kvl.library","dev":"pc-test"})" "\n";
  struct Copy {
    std::string name;
    std::string text;
    bool folded;  // into the own log or the relayed log, and removed
  };
  const std::vector<Copy> copies = {
      {"pc-test.sync-conflict-20260101-101010-ABCDEFG.jsonl", header + own("a", 1) + own("b", 2), true},
      {"pc-test (conflicted copy 2026-01-01).jsonl", own("c", 3) + "torn {\n", true},
      {"pc-test (1).jsonl", "\xEF\xBB\xBF" + own("d", 4), true},
      {"pc-test.relayed.sync-conflict-1.jsonl", other_line, true},
      {"pc-test (2).jsonl", R"({"tavro":"log","v":2})" "\n" + own("new-format", 5), false},
      {"other-0001.sync-conflict-1.jsonl", own("elsewhere", 6), false},
      {"pc-test-2.jsonl", own("another-device", 7), false},
  };
  write_file(device.own_log(), header + own("a", 1));
  for (const auto& copy : copies) write_file(device.log_folder() / copy.name, copy.text);
  ASSERT_EQ(write_ok(device, {set("e", "x", 1)}), 1u);

  const std::string own_log = read_file(device.own_log());
  for (std::string_view r : {"\"b\"", "\"c\"", "\"d\"", "\"e\""}) {
    EXPECT_NE(own_log.find(r), std::string::npos) << r;
  }
  for (std::string_view r : {"new-format", "elsewhere", "another-device", "other-0001"}) {
    EXPECT_EQ(own_log.find(r), std::string::npos) << r;
  }
  EXPECT_EQ(own_log.find("\"a\""), own_log.rfind("\"a\""));  // held already: not twice
  EXPECT_EQ(own_log.find("torn"), std::string::npos);
  EXPECT_EQ(read_file(device.log_folder() / "pc-test.relayed.jsonl"), header + other_line);
  for (const auto& copy : copies) {
    EXPECT_EQ(fs::exists(device.log_folder() / copy.name), !copy.folded) << copy.name;
  }
  json records = json::parse(read_ok(device).records);
  for (std::string_view r : {"a", "b", "c", "d", "e", "o"}) EXPECT_TRUE(records.contains(r)) << r;

  // Nothing left to fold: the next write appends its own line only.
  const auto size = fs::file_size(device.own_log());
  ASSERT_EQ(write_ok(device, {set("f", "x", 1)}), 1u);
  EXPECT_TRUE(read_file(device.own_log()).substr(size).starts_with(R"({"r":"f",)"));
}

TEST(SameFolder, ComparesComponentsWithSlashTheOnlySeparator) {
  EXPECT_TRUE(same_folder("/a/b", "/a/b/"));
  EXPECT_TRUE(same_folder("/a//b", "/a/b"));
  EXPECT_TRUE(same_folder("//a/b//", "/a/b"));
  EXPECT_FALSE(same_folder("/a/B", "/a/b"));
  EXPECT_FALSE(same_folder("/a\\b", "/a/b"));
  EXPECT_FALSE(same_folder("a/b", "/a/b"));
}

// Lines a synchroniser adds to a copy while folds run, renaming a longer version over it, are
// all folded: a copy is claimed before it is read, and what reaches its name afterwards waits
// for a later fold.
TEST(WriteOps, FoldingConflictCopiesWhileLinesArriveInThemLosesNone) {
  {
    DatasetDevice device;
    ASSERT_EQ(write_ok(device, {set("start", "x", 0)}), 1u);
    const fs::path copy = device.log_folder() / "pc-test.sync-conflict-1.jsonl";
    constexpr int kLines = 1500;
    std::atomic<bool> done{false};
    std::thread writer([&] {
      for (int i = 0; i < kLines; ++i) {
        char t[64];
        std::snprintf(t, sizeof t, "2024-05-01T09:00:%02d.%03dZ/%04d/pc-test", i / 1000 % 60,
                      i % 1000, i % 10000);
        const std::string added = line("c" + std::to_string(i), "x", "1", t);
        // The copy as it stands with one line more, written aside and renamed over it.
        const fs::path aside = copy.string() + ".part";
        write_file(aside, read_file(copy) + added);
        fs::rename(aside, copy);
      }
      done = true;
    });
    int n = 0;
    while (!done) write_ok(device, {set("w" + std::to_string(n++ % 50), "x", n)});
    writer.join();
    write_ok(device, {set("last", "x", 1)});
    write_ok(device, {set("last", "x", 2)});
    json records = json::parse(read_ok(device).records);
    int missing = 0;
    for (int i = 0; i < kLines; ++i) missing += records.contains("c" + std::to_string(i)) ? 0 : 1;
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(read_ok(device).files, std::vector<std::string>{"pc-test.jsonl"});
  }
}

class Adopt : public ::testing::Test {
 protected:
  DatasetDevice device_;
  fs::path new_root_ = kvl::testing::make_temp_dir("adopt-new");
  fs::path old_log(std::string_view name) const { return device_.log_folder() / name; }
  fs::path new_log(std::string_view name) const { return new_root_ / kDs / "log" / name; }
  Result<std::uint64_t> adopt() {
    return adopt_dataset(device_.context(), device_.root(), new_root_, kDs);
  }
  std::map<std::string, std::string> tree(const fs::path& root) const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      files[entry.path().string()] = entry.is_regular_file() ? read_file(entry.path()) : "/";
    }
    return files;
  }
};

TEST_F(Adopt, TheSameFolderAnswersZeroWithoutTouchingAnything) {
  fs::remove(device_.data() / "tavro-device.json");
  for (std::string spelling : {device_.root().string(), device_.root().string() + "/",
                               device_.root().string() + "//"}) {
    auto same = adopt_dataset(device_.context(), device_.root(), spelling, kDs);
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(*same, 0u);
  }
  EXPECT_FALSE(fs::exists(device_.data() / "tavro-device.json"));
}

// The same folder spelled another way: what it is decides, and nothing is made on the way.
TEST_F(Adopt, TheSameFolderSpelledAnotherWayCopiesNothingOntoItself) {
  write_file(old_log("pc-test.jsonl"), "own\n");
  write_file(old_log("pc-test.relayed.jsonl"), "relayed\n");
  const fs::path root = device_.root();
  const fs::path parent = root.parent_path();
  const fs::path link = parent / (root.filename().native() + "-link");
  fs::create_symlink(root, link);
  const fs::path stray = parent / (root.filename().native() + "-x");
  for (const fs::path& spelling :
       {root / ".", stray / ".." / root.filename(), link, link / "apps" / ".."}) {
    SCOPED_TRACE(spelling);
    auto same = adopt_dataset(device_.context(), root, spelling, kDs);
    ASSERT_TRUE(same.ok()) << same.error().message;
    EXPECT_EQ(*same, 0u);
    EXPECT_EQ(read_file(old_log("pc-test.jsonl")), "own\n");
    EXPECT_EQ(read_file(old_log("pc-test.relayed.jsonl")), "relayed\n");
    EXPECT_FALSE(fs::exists(stray));
  }
  fs::remove(link);
}

TEST_F(Adopt, CopiesLogsOnlyTheOldRootHasAndLeavesHistoryAndOtherFilesBehind) {
  write_file(old_log("a.jsonl"), "a\n");
  write_file(old_log("b.jsonl"), "b\xff\n");
  write_file(old_log("notes.txt"), "x");
  write_file(old_log("_history/pc-test-202405.jsonl"), "h\n");
  auto before = tree(device_.root());
  auto count = adopt();
  ASSERT_TRUE(count.ok()) << count.error().message;
  EXPECT_EQ(*count, 2u);
  EXPECT_EQ(read_file(new_log("a.jsonl")), "a\n");
  EXPECT_EQ(read_file(new_log("b.jsonl")), "b\xEF\xBF\xBD\n");
  EXPECT_FALSE(fs::exists(new_log("notes.txt")));
  EXPECT_FALSE(fs::exists(new_log("_history")));
  EXPECT_EQ(tree(device_.root()), before);
  // Again: nothing new to copy.
  EXPECT_EQ(*adopt(), 0u);
}

TEST_F(Adopt, AppendsWhatTheNewOwnLogsLackAndLeavesAnotherDevicesLogAsTheNewRootHasIt) {
  const std::string header = R"({"tavro":"log","v":1,"ds":"kvl.library","dev":"pc-test"})" "\n";
  const std::string own1 = line("a", "x", "1", "2024-05-01T09:00:00.001Z/0000/pc-test");
  const std::string own2 = line("a", "x", "2", "2024-05-01T09:00:00.002Z/0000/pc-test");
  const std::string peer1 = line("b", "x", "1", "2024-05-01T09:00:00.001Z/0000/peer-1");
  const std::string peer2 = line("b", "x", "2", "2024-05-01T09:00:00.002Z/0000/peer-1");
  write_file(old_log("pc-test.jsonl"), header + own1 + own2);
  write_file(new_log("pc-test.jsonl"), header + own1.substr(0, own1.size() - 1));
  write_file(old_log("other.jsonl"), "1\n2\n3\n");
  write_file(new_log("other.jsonl"), "1\n");
  // The relayed log is this device's too: what it got from the relay is not pulled again.
  write_file(old_log("pc-test.relayed.jsonl"), header + peer1 + peer2);
  write_file(new_log("pc-test.relayed.jsonl"), header + peer2);
  auto count = adopt();
  ASSERT_TRUE(count.ok()) << count.error().message;
  EXPECT_EQ(*count, 2u);
  EXPECT_EQ(read_file(new_log("pc-test.jsonl")), header + own1 + own2);
  EXPECT_EQ(read_file(new_log("other.jsonl")), "1\n");
  EXPECT_EQ(read_file(new_log("pc-test.relayed.jsonl")), header + peer2 + peer1);
  // Again: nothing is lacking.
  EXPECT_EQ(*adopt(), 0u);
  EXPECT_EQ(read_file(new_log("pc-test.jsonl")), header + own1 + own2);
}

TEST_F(Adopt, AnOldOwnLogWithNothingTheNewLacksAppendsNothing) {
  const std::string own = line("a", "x", "1", "2024-05-01T09:00:00.001Z/0000/pc-test");
  for (const std::string& old_text : {std::string(), own, "not a line\n" + own}) {
    write_file(old_log("pc-test.jsonl"), old_text);
    write_file(new_log("pc-test.jsonl"), own.substr(0, own.size() - 1));
    EXPECT_EQ(*adopt(), 0u) << old_text;
    EXPECT_EQ(read_file(new_log("pc-test.jsonl")), own.substr(0, own.size() - 1));
  }
}

// The folder moves away and back, once or twice, with edits and relayed lines taken in the
// other folder each time: each log keeps what it held plus what came meanwhile, nothing twice.
TEST_F(Adopt, MovingAwayAndBackKeepsEachLogAsItWasPlusWhatCameMeanwhile) {
  struct Case {
    const char* what;
    int trips;  // A to B and back
  };
  const std::vector<Case> cases = {{"A to B to A", 1}, {"A to B to A to B to A", 2}};
  auto lines_of = [](const fs::path& path) {
    const std::string text = read_file(path);
    return std::count(text.begin(), text.end(), '\n');
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DatasetDevice device;
    const fs::path a = device.root();
    const fs::path b = kvl::testing::make_temp_dir("adopt-b");
    auto relayed_at = [&](const fs::path& root) {
      return root / kDs / "log" / "pc-test.relayed.jsonl";
    };
    auto own_at = [&](const fs::path& root) { return root / kDs / "log" / "pc-test.jsonl"; };
    int edits = 0;
    int relayed = 0;
    auto work_in = [&](const fs::path& root) {
      for (int n = 0; n < 11; ++n, ++edits) {
        auto written = write_ops(device.context_at(root), kDs,
                                 {set("s" + std::to_string(edits), "name", json(edits))});
        ASSERT_TRUE(written.ok()) << written.error().message;
      }
      std::string block = relayed == 0 ? R"({"tavro":"log","v":1,"ds":"kvl.library","dev":"pc-test"})" "\n" : "";
      for (int n = 0; n < 50; ++n, ++relayed) {
        char t[64];
        std::snprintf(t, sizeof t, "2024-05-01T09:00:%02d.%03dZ/0000/peer-1", relayed / 1000,
                      relayed % 1000);
        block += line("p" + std::to_string(relayed), "x", "1", t);
      }
      std::ofstream(relayed_at(root), std::ios::app | std::ios::binary) << block;
    };
    work_in(a);
    const auto own_before = lines_of(own_at(a));
    const auto relayed_before = lines_of(relayed_at(a));
    ASSERT_EQ(own_before, 12);
    ASSERT_EQ(relayed_before, 51);
    for (int trip = 0; trip < c.trips; ++trip) {
      auto there = adopt_dataset(device.context_at(a), a, b, kDs);
      ASSERT_TRUE(there.ok()) << there.error().message;
      work_in(b);
      auto back = adopt_dataset(device.context_at(b), b, a, kDs);
      ASSERT_TRUE(back.ok()) << back.error().message;
    }
    EXPECT_EQ(lines_of(own_at(a)), own_before + 11 * c.trips);
    EXPECT_EQ(lines_of(relayed_at(a)), relayed_before + 50 * c.trips);
    EXPECT_EQ(lines_of(own_at(b)), own_before + 11 * c.trips);
    EXPECT_EQ(lines_of(relayed_at(b)), relayed_before + 50 * c.trips);
    auto read = read_dataset(device.context_at(a), kDs);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(json::parse(read->records).size(), static_cast<std::size_t>(edits + relayed));
    fs::remove_all(b);
  }
}

TEST_F(Adopt, WithoutAnOldLogFolderAnswersZero) {
  auto count = adopt();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 0u);
  EXPECT_FALSE(fs::exists(new_root_ / kDs));
}

TEST_F(Adopt, AReadOnlyTargetStopsMidwayAndKeepsWhatWasDone) {
  if (testing::running_as_root()) GTEST_SKIP() << "root writes into read-only folders";
  const std::string old_own = line("a", "x", "1", "2024-05-01T09:00:00.001Z/0000/pc-test");
  const std::string new_own = line("a", "x", "2", "2024-05-01T09:00:00.002Z/0000/pc-test");
  write_file(old_log("pc-test.jsonl"), old_own);
  write_file(old_log("zz.jsonl"), "z\n");
  write_file(new_log("pc-test.jsonl"), new_own);
  ::chmod(new_log("").c_str(), 0555);  // the own log can still grow; no new file can appear
  auto count = adopt();
  ::chmod(new_log("").c_str(), 0755);
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error().message, "Permission denied (os error 13)");
  EXPECT_EQ(read_file(new_log("pc-test.jsonl")), new_own + old_own);
  EXPECT_FALSE(fs::exists(new_log("zz.jsonl")));
}

// An adopt killed while it copies another device's log leaves a temporary file in the new
// root. It bears this device's id, so this device's next write there removes it; an untagged
// one could be any machine's write in progress and would stay for ever.
TEST_F(Adopt, AKilledCopyLeavesATemporaryThisDevicesNextWriteSweeps) {
  std::string big;
  while (big.size() < (32u << 20)) {
    big += R"({"r":"p","f":"x","v":"0123456789abcdef0123456789abcdef","t":"2024-04-01T00:00:00.000Z/0000/peer-1"})" "\n";
  }
  write_file(old_log("peer-1.jsonl"), big);
  const fs::path folder = new_log("");
  auto temporaries = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".tmp") names.push_back(it->path().filename().native());
    }
    return names;
  };
  std::vector<std::string> left;
  for (int attempt = 0; attempt < 50 && left.empty(); ++attempt) {
    fs::remove_all(new_root_ / "apps");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)adopt();
      ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (!temporaries().empty()) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        break;
      }
    }
    left = temporaries();
  }
  ASSERT_FALSE(left.empty()) << "no adopt was caught between its write and its rename";
  for (const std::string& name : left) EXPECT_NE(name.find(".pc-test."), std::string::npos) << name;

  SyncContext in_new_root = device_.context();
  in_new_root.root = new_root_;
  ASSERT_TRUE(write_ops(in_new_root, kDs, {{"a", "x", json(1)}}).ok());
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kvl::sync
