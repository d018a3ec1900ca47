#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "relay/apply.h"
#include "sync/sync_fixtures.h"
#include "tavro-sync/app.h"
#include "tavro-sync/compact.h"
#include "tavro-sync/conflict_copies.h"
#include "tavro-sync/root_dir.h"
#include "relay_support.h"

namespace kvl::relay {
namespace {

using testing::header;
using testing::log_path;
using testing::read_file;
using testing::record;
using testing::stamp;
using testing::write_file;

class RelayApply : public ::testing::Test {
 protected:
  testing::TempDir dir;
  RelaySession session = testing::test_session(dir.path(), "http://relay.test", "dev-a");

  std::string line(int n, std::string_view dev, std::string_view value = "\"x\"") {
    return record("r" + std::to_string(n), value, stamp(n, dev));
  }
  // The one file that relayed lines go to; only this device writes it.
  std::filesystem::path relayed() const {
    return session.log_dir / sync::relayed_log_name(session.device_id);
  }
};

TEST(RelayLineStamp, HeadersAreFoundByTheirTopLevelMemberNotByTheWord) {
  struct Case {
    std::string line;
    bool header;
  } cases[] = {
      {R"({"tavro":"log","v":1,"ds":"kvl.library","dev":"b"})", true},
      {R"({"tavro":"log","v":2})", true},
      {R"({"\u0074avro":"log","v":2})", true},
      {R"({"r":"p","f":"name","v":"tavro","t":"S"})", false},
      {R"({"r":"p","f":"name","v":{"tavro":1},"t":"S"})", false},
      {R"({"tavro" broken)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_header_line(c.line), c.header) << c.line;
}

TEST_F(RelayApply, NewLinesGoOnceToTheRelayedLogWithAHeaderForANewLog) {
  std::string b1 = line(1, "dev-b"), b2 = line(2, "dev-b"), c1 = line(3, "dev-c");
  auto count = apply_pulled_ops(session, {{"dev-c", c1}, {"dev-b", b1}, {"dev-b", b2}, {"dev-b", b1}});
  ASSERT_TRUE(count.ok()) << count.error().message;
  EXPECT_EQ(*count, 3u);
  EXPECT_EQ(read_file(relayed()),
            header("dev-a") + "\n" + b1 + "\n" + b2 + "\n" + c1 + "\n");

  // Delivered again, with one new line: only that one is appended.
  std::string b3 = line(4, "dev-b");
  count = apply_pulled_ops(session, {{"dev-b", b2}, {"dev-b", b3}, {"dev-c", c1}});
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 1u);
  EXPECT_EQ(read_file(relayed()),
            header("dev-a") + "\n" + b1 + "\n" + b2 + "\n" + c1 + "\n" + b3 + "\n");
}

// A folder synchroniser carries each device's log from its owner; a second writer of it makes
// conflict copies, and the synchroniser prunes them.
TEST_F(RelayApply, AnotherDevicesLogIsNeverWrittenAndWhatItHoldsIsNotCopied) {
  std::string b1 = line(1, "dev-b"), b2 = line(2, "dev-b");
  const std::string owners = header("dev-b") + "\n" + b1 + "\n";
  write_file(log_path(session, "dev-b"), owners);
  auto count = apply_pulled_ops(session, {{"dev-b", b1}, {"dev-b", b2}, {"dev-c", line(3, "dev-c")}});
  ASSERT_TRUE(count.ok()) << count.error().message;
  EXPECT_EQ(*count, 2u);
  EXPECT_EQ(read_file(log_path(session, "dev-b")), owners);
  EXPECT_FALSE(std::filesystem::exists(log_path(session, "dev-c")));
  EXPECT_EQ(read_file(relayed()), header("dev-a") + "\n" + b2 + "\n" + line(3, "dev-c") + "\n");
}

TEST_F(RelayApply, OwnLinesBadDeviceIdsAndLinesWithoutStampAreNeverApplied) {
  std::string long_id(41, 'a');
  std::vector<RelayedLine> lines = {
      {"dev-a", line(1, "dev-a")},  {"Dev-b", line(2, "Dev-b")},  {"dev_b", line(3, "dev_b")},
      {"-devb", line(4, "-devb")},  {long_id, line(5, long_id)},  {"", line(6, "")},
      {"../x", line(7, "x")},       {"dev-b", R"({"r":"a","v":null})"},
  };
  auto count = apply_pulled_ops(session, lines);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 0u);
  EXPECT_FALSE(std::filesystem::exists(session.log_dir));
  auto empty = apply_pulled_ops(session, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, 0u);
}

TEST_F(RelayApply, ExistingLogsGetAHeaderWhenEmptyAndALineBreakWhenTheLastLineIsOpen) {
  struct Case {
    std::string existing;
    std::string expected_prefix;  // before the new line
  } cases[] = {
      {"", header("dev-a") + "\n"},
      {header("dev-a") + "\n" + line(1, "dev-b"), header("dev-a") + "\n" + line(1, "dev-b") + "\n"},
      {line(1, "dev-b") + "\r\n", line(1, "dev-b") + "\r\n"},
      // Not UTF-8: no stamp counts as known, but the torn bytes keep their own line.
      {"\xff\xfe garbage", "\xff\xfe garbage\n" + header("dev-a") + "\n"},
  };
  std::string fresh = line(9, "dev-b");
  for (const auto& c : cases) {
    write_file(relayed(), c.existing);
    auto count = apply_pulled_ops(session, {{"dev-b", fresh}});
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, 1u);
    EXPECT_EQ(read_file(relayed()), c.expected_prefix + fresh + "\n")
        << c.existing;
  }
}

TEST_F(RelayApply, ABatchWhoseLinesAreAllPresentWritesNothingEvenWithoutAFinalLineBreak) {
  std::string text = header("dev-a") + "\n" + line(1, "dev-b") + "\n" + line(2, "dev-b");
  write_file(relayed(), text);
  auto count = apply_pulled_ops(session, {{"dev-b", line(2, "dev-b")}, {"dev-b", line(1, "dev-b")}});
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 0u);
  EXPECT_EQ(read_file(relayed()), text);
}

TEST_F(RelayApply, HeadersLinesHoldingALineFeedAndTextsNoReaderTakesAreRefusedWhileOtherBadLinesAreKept) {
  std::string too_new = R"({"tavro":"log","v":2,"t":")" + stamp(1, "dev-b") + R"("})";
  std::string escaped = R"({"\u0074avro":"log","v":2,"t":")" + stamp(2, "dev-b") + R"("})";
  std::string split = record("r3", "\"a\"", stamp(3, "dev-b")) + "\n" +
                      R"({"tavro":"log","v":2,"t":"x"})";
  std::string no_object = R"(not json "t":")" + stamp(4, "dev-b") + "\"";
  std::string bad = R"({"r":"r6","v":5,"t":")" + stamp(6, "dev-b") + "\"}";
  std::string tavro_value = line(5, "dev-b", "\"tavro\"");
  auto count = apply_pulled_ops(
      session, {{"dev-b", too_new}, {"dev-b", escaped}, {"dev-b", split}, {"dev-b", no_object},
                {"dev-b", bad}, {"dev-b", tavro_value}});
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 2u);
  EXPECT_EQ(read_file(relayed()), header("dev-a") + "\n" + bad + "\n" + tavro_value + "\n");
  // A text no reader takes claims no stamp: the real line of that stamp still lands.
  std::string real = line(4, "dev-b");
  EXPECT_EQ(*apply_pulled_ops(session, {{"dev-b", real}}), 1u);
}

// A value may be an object with a member "t" naming another device's stamp: the line is known by
// its own stamp, and the other device's real line lands beside it, in one batch or later.
TEST_F(RelayApply, ALineIsKnownByItsOwnStampNotByOneItsValueHolds) {
  const std::string real = line(1, "dev-c");
  const std::string holder = line(2, "dev-b", R"({"t":")" + stamp(1, "dev-c") + R"("})");
  struct Case {
    const char* what;
    std::vector<std::vector<RelayedLine>> batches;
  };
  const std::vector<Case> cases = {
      {"one batch", {{{"dev-b", holder}, {"dev-c", real}}}},
      {"the holder first", {{{"dev-b", holder}}, {{"dev-c", real}}}},
      {"the holder last", {{{"dev-c", real}}, {{"dev-b", holder}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir fresh;
    RelaySession s = testing::test_session(fresh.path(), "http://relay.test", "dev-a");
    for (const auto& batch : c.batches) ASSERT_TRUE(apply_pulled_ops(s, batch).ok());
    const std::string text = read_file(testing::relayed_path(s));
    EXPECT_NE(text.find(real + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(holder + "\n"), std::string::npos) << text;
    // The mark names the last line's own stamp, which the log holds.
    EXPECT_EQ(lost_relayed_mark(s), std::nullopt);
  }
}

TEST_F(RelayApply, AnOpenLastLineCutShortAfterItsStampDoesNotHideTheWholeLine) {
  std::string l1 = line(1, "dev-b"), l2 = line(2, "dev-b");
  std::string torn = header("dev-a") + "\n" + l1 + "\n" + l2.substr(0, l2.size() - 1);
  write_file(relayed(), torn);
  EXPECT_EQ(*apply_pulled_ops(session, {{"dev-b", l1}, {"dev-b", l2}}), 1u);
  EXPECT_EQ(read_file(relayed()), torn + "\n" + l2 + "\n");
}

TEST_F(RelayApply, ALogReplacedWholeOrGrownByAnotherWriterIsReadAgain) {
  std::string l1 = line(1, "dev-b"), l2 = line(2, "dev-b"), l3 = line(3, "dev-b");
  ASSERT_EQ(*apply_pulled_ops(session, {{"dev-b", l1}, {"dev-b", l2}}), 2u);
  // A synchroniser renames a copy of the same size over it that holds l3 in place of l2.
  std::string replaced = header("dev-a") + "\n" + l1 + "\n" + l3 + "\n";
  ASSERT_EQ(replaced.size(), std::filesystem::file_size(relayed()));
  write_file(relayed().string() + ".tmp", replaced);
  std::filesystem::rename(relayed().string() + ".tmp", relayed());
  EXPECT_EQ(*apply_pulled_ops(session, {{"dev-b", l2}, {"dev-b", l3}}), 1u);
  EXPECT_EQ(read_file(relayed()), replaced + l2 + "\n");

  // The owner's log grows through the synchroniser: its stamps count as known too.
  std::string l4 = line(4, "dev-b");
  write_file(log_path(session, "dev-b"), l4 + "\n");
  EXPECT_EQ(*apply_pulled_ops(session, {{"dev-b", l4}}), 0u);
}

TEST_F(RelayApply, AFailedAppendAnswersTheErrorAndWritesNoDevicesLog) {
  // A folder stands in the relayed log's place.
  std::filesystem::create_directories(relayed());
  auto count = apply_pulled_ops(session, {{"dev-c", line(2, "dev-c")}, {"dev-b", line(1, "dev-b")}});
  ASSERT_FALSE(count.ok());
  EXPECT_FALSE(std::filesystem::exists(log_path(session, "dev-b")));
  EXPECT_FALSE(std::filesystem::exists(log_path(session, "dev-c")));
}

TEST_F(RelayApply, ALinkPlantedInPlaceOfADevicesLogIsNeverWrittenThrough) {
  // Another device can leave a symbolic link in the shared folder under any device's name.
  const std::filesystem::path outside = dir.path() / "outside.txt";
  write_file(outside, "keep\n");
  std::filesystem::create_directories(relayed().parent_path());
  std::filesystem::create_symlink(outside, relayed());
  auto count = apply_pulled_ops(session, {{"dev-b", line(1, "dev-b")}});
  EXPECT_FALSE(count.ok());
  EXPECT_EQ(read_file(outside), "keep\n");
}

// Once it has grown, the relayed log keeps every line no newer line of its own supersedes, held
// by the owner's log here or not: a folder peer may get this log before the owner's. What it
// supersedes goes to history once: what the owner's log or history here holds, or an earlier
// compaction filed, is not filed again.
TEST_F(RelayApply, CompactionDropsOnlyWhatTheLogSupersedesAndFilesItOnce) {
  auto edit = [](int n, std::string_view dev) {
    return record("same-" + std::string(dev), "\"v" + std::to_string(n) + "\"", stamp(n, dev));
  };
  std::string text = header("dev-a") + "\n";
  std::string owner = header("dev-b") + "\n";
  std::string owner_history;
  for (int n = 0; n < 150; ++n) {
    text += line(n, "dev-b") + "\n";
    owner += line(n, "dev-b") + "\n";
  }
  // dev-b's later edits of one field: the first 20 its log holds, the next 20 its history.
  for (int n = 150; n < 200; ++n) {
    text += edit(n, "dev-b") + "\n";
    if (n < 170) owner += edit(n, "dev-b") + "\n";
    else if (n < 190) owner_history += edit(n, "dev-b") + "\n";
  }
  for (int n = 200; n < 300; ++n) text += edit(n, "dev-c") + "\n";
  write_file(relayed(), text);
  write_file(log_path(session, "dev-b"), owner);
  write_file(session.log_dir / "_history" / "dev-b-202405.jsonl", owner_history);
  // An earlier compaction, killed before its rename, filed ten of dev-c's.
  std::string filed;
  for (int n = 200; n < 210; ++n) filed += edit(n, "dev-c") + "\n";
  const auto history = session.log_dir / "_history" / "dev-a.relayed-202405.jsonl";
  write_file(history, filed);
  const std::string last = record("last", "1", stamp(400, "dev-c"));
  auto count = apply_pulled_ops(session, {{"dev-c", last}});
  ASSERT_TRUE(count.ok()) << count.error().message;
  EXPECT_EQ(*count, 1u);
  std::string kept = header("dev-a") + "\n";
  for (int n = 0; n < 150; ++n) kept += line(n, "dev-b") + "\n";
  kept += edit(199, "dev-b") + "\n" + edit(299, "dev-c") + "\n" + last + "\n";
  EXPECT_EQ(read_file(relayed()), kept);
  std::string want_history = filed;
  for (int n = 190; n < 199; ++n) want_history += edit(n, "dev-b") + "\n";
  for (int n = 210; n < 299; ++n) want_history += edit(n, "dev-c") + "\n";
  EXPECT_EQ(read_file(history), want_history);
  EXPECT_EQ(read_file(log_path(session, "dev-b")), owner);
}

// A compaction killed before its rename leaves a whole copy of the relayed log behind; on a
// device that only relays, the next compaction is what removes it.
TEST_F(RelayApply, CompactionRemovesWhatAKilledRewriteOfTheRelayedLogLeft) {
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const auto left = session.log_dir / ("dev-a.relayed.jsonl.dev-a." + std::to_string(dead) + ".0.tmp");
  std::string text = header("dev-a") + "\n";
  for (int n = 0; n < 250; ++n) {
    text += record("same", "\"v" + std::to_string(n) + "\"", stamp(n, "dev-c")) + "\n";
  }
  write_file(relayed(), text);
  write_file(left, text);
  auto count = apply_pulled_ops(session, {{"dev-d", line(1000, "dev-d")}});
  ASSERT_TRUE(count.ok()) << count.error().message;
  EXPECT_FALSE(std::filesystem::exists(left));
}

// A compaction that fails half way (history takes one month's lines, then meets a folder where
// the next month's file should be) is not tried again on every append: each try would append
// the same superseded lines to history once more.
TEST_F(RelayApply, AFailedCompactionDoesNotAppendTheSameHistoryOnEveryApply) {
  std::string text = header("dev-a") + "\n";
  auto edit = [](int n, std::string_view t) {
    return record("same", "\"v" + std::to_string(n) + "\"", t);
  };
  for (int n = 0; n < 250; ++n) text += edit(n, stamp(n, "dev-c")) + "\n";
  text += edit(250, "2024-06-01T09:00:00.000Z/0000/dev-c") + "\n";
  text += edit(251, "2024-06-01T09:00:00.001Z/0000/dev-c") + "\n";
  write_file(relayed(), text);
  const auto history = session.log_dir / "_history";
  std::filesystem::create_directories(history / "dev-a.relayed-202406.jsonl");
  auto history_lines = [&] {
    std::ifstream in(history / "dev-a.relayed-202405.jsonl");
    int count = 0;
    for (std::string l; std::getline(in, l);) ++count;
    return count;
  };
  for (int n = 0; n < 4; ++n) {
    auto count = apply_pulled_ops(session, {{"dev-d", line(1000 + n, "dev-d")}});
    ASSERT_TRUE(count.ok()) << count.error().message;
    EXPECT_EQ(*count, 1u);
  }
  EXPECT_EQ(history_lines(), 250);
  // Nothing was lost from the log meanwhile.
  EXPECT_TRUE(read_file(relayed()).starts_with(text));
}

// A relayed log that lost lines between the last check and an append (a folder synchroniser
// restored an older one, or it was cut or removed) must still be found out afterwards: the
// append does not move the mark over the loss.
TEST(RelayApplyMark, AnAppendAfterTheRelayedLogLostLinesLeavesTheLossToBeFound) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&, const std::string& older)> lose;
  };
  const std::vector<Case> cases = {
      {"removed", [](const auto& path, const auto&) { std::filesystem::remove(path); }},
      {"emptied", [](const auto& path, const auto&) { testing::write_file(path, ""); }},
      {"restored older", [](const auto& path, const auto& older) { testing::write_file(path, older); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    RelaySession session = testing::test_session(dir.path(), "http://relay.test", "dev-a");
    const auto path = session.log_dir / sync::relayed_log_name(session.device_id);
    auto line = [](int n) { return record("r" + std::to_string(n), "1", stamp(n, "dev-b")); };
    ASSERT_TRUE(apply_pulled_ops(session, {{"dev-b", line(1)}}).ok());
    const std::string older = read_file(path);
    ASSERT_TRUE(apply_pulled_ops(session, {{"dev-b", line(2)}}).ok());
    ASSERT_EQ(lost_relayed_mark(session), std::nullopt);

    c.lose(path, older);
    auto count = apply_pulled_ops(session, {{"dev-b", line(3)}});
    ASSERT_TRUE(count.ok()) << count.error().message;
    EXPECT_EQ(*count, 1u);
    EXPECT_EQ(lost_relayed_mark(session), std::optional<std::string>(stamp(2, "dev-b")));

    // Pulled again from the start, the lost line comes back and the mark moves on.
    count = apply_pulled_ops(session, {{"dev-b", line(1)}, {"dev-b", line(2)}, {"dev-b", line(3)}});
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(lost_relayed_mark(session), std::nullopt);
  }
}

// The relay and the hub round fill one relayed log, each with its own mark beside its state.
// A compaction by either keeps the other's marked line, though a later line beats it: dropped,
// the other would take its mark for lost lines and pull everything again.
TEST(RelayApplyMark, ACompactionByOneFillerKeepsTheOthersMark) {
  struct Case {
    const char* name;
    bool hub_compacts;  // else the relay compacts over the hub's mark
  };
  const std::vector<Case> cases = {{"the hub compacts", true}, {"the relay compacts", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const RelaySession relay = testing::test_session(dir.path(), "http://relay.test", "dev-a");
    RelaySession hub = relay;
    hub.state_path = relay.state_path.parent_path() / kHubStateFolderName / "0123456789abcdef.json";
    std::filesystem::create_directories(hub.state_path.parent_path());
    const RelaySession& marked = c.hub_compacts ? relay : hub;
    const RelaySession& compacting = c.hub_compacts ? hub : relay;
    auto edit = [](int n) { return record("same", "\"v" + std::to_string(n) + "\"", stamp(n, "dev-c")); };
    ASSERT_TRUE(apply_pulled_ops(marked, {{"dev-c", edit(0)}}).ok());
    ASSERT_EQ(lost_relayed_mark(marked), std::nullopt);
    std::vector<RelayedLine> later;
    for (int n = 1; n <= 250; ++n) later.push_back({"dev-c", edit(n)});
    auto count = apply_pulled_ops(compacting, later);
    ASSERT_TRUE(count.ok()) << count.error().message;
    ASSERT_EQ(*count, 250u);
    ASSERT_TRUE(std::filesystem::exists(relay.log_dir / "_history")) << "no compaction ran";
    EXPECT_EQ(lost_relayed_mark(marked), std::nullopt);
    EXPECT_EQ(lost_relayed_mark(compacting), std::nullopt);
  }
}

// The ceiling follows this device's wall clock: a clock reset to 1970 calls bad a line of 2084
// that every other reader takes (a peer's clock led its writer there). The line lands all the
// same, and compaction keeps it, since the cursor moves past it: dropped, it would be lost to
// this device once its clock is set right.
TEST_F(RelayApply, ALinePastTheCeilingOfAClockSetFarBackLandsAndStays) {
  session.now_ms = [] { return std::int64_t{0}; };
  const std::string ahead = record("ahead", "1", "2084-05-01T09:00:00.000Z/0000/dev-c");
  auto count = apply_pulled_ops(session, {{"dev-c", ahead}});
  ASSERT_TRUE(count.ok()) << count.error().message;
  EXPECT_EQ(*count, 1u);
  auto log = sync::open_root_folder(session.root, session.log_dir, /*create=*/false);
  ASSERT_TRUE(log.ok() && log->has_value());
  auto report = sync::compact_relayed_log(**log, session.dotted_ds, session.device_id, {}, 0);
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(read_file(relayed()), header("dev-a") + "\n" + ahead + "\n");
}

}  // namespace
}  // namespace kvl::relay

namespace kvl::relay {
namespace {

// A device on the relay and a shared folder (dev-a) keeps a relay-only device's lines (dev-d)
// in its relayed log; a folder peer (C) reads them from there. The synchroniser brings dev-d's
// log to dev-a's copy and to C's, and dev-a's relayed log to C, in every order, with dev-a's
// compaction anywhere between: C never reads fewer records than it read before.
TEST(RelayedLogPeers, AFolderPeerNeverLosesARecordWhateverOrderTheFilesArriveIn) {
  enum Event { kOwnerToA, kCompact, kRelayedToC, kOwnerToC };
  const char* names[] = {"owner's log to A", "A compacts", "relayed log to C", "owner's log to C"};
  constexpr std::int64_t kNow = 1'714'608'000'000;
  auto edit = [](int key, int n) {
    return record("r" + std::to_string(key), "\"v" + std::to_string(n) + "\"", stamp(n, "dev-d"));
  };
  // 251 records, ten of them edited again through the relay, ten others through the folder only.
  std::vector<RelayedLine> pulled;
  std::string owner_log = header("dev-d") + "\n";
  for (int key = 0; key <= 250; ++key) {
    pulled.push_back({"dev-d", edit(key, key)});
    owner_log += edit(key, key) + "\n";
  }
  for (int key = 241; key <= 250; ++key) {
    pulled.push_back({"dev-d", edit(key, key + 60)});
    owner_log += edit(key, key + 60) + "\n";
  }
  for (int key = 0; key < 10; ++key) owner_log += edit(key, 400 + key) + "\n";

  std::vector<Event> order = {kOwnerToA, kCompact, kRelayedToC, kOwnerToC};
  do {
    std::string trace;
    for (Event e : order) trace += std::string(names[e]) + "; ";
    SCOPED_TRACE(trace);
    testing::TempDir dir;
    RelaySession a = testing::test_session(dir.path() / "a", "http://relay.test", "dev-a");
    ASSERT_TRUE(apply_pulled_ops(a, pulled).ok());
    const std::filesystem::path c_root = dir.path() / "c-root";
    const std::filesystem::path c_log = c_root / "apps" / "kvl" / "library" / "log";
    kvl::testing::TestDevice c(dir.path() / "c-data");
    c.now->store(kNow);
    auto relayed_to_c = [&] {
      write_file(c_log / "dev-a.relayed.jsonl", read_file(testing::relayed_path(a)));
    };
    auto records_on_c = [&]() -> std::size_t {
      auto read = sync::read_dataset(c.context(c_root), "apps/kvl/library");
      EXPECT_TRUE(read.ok()) << read.error().message;
      return read.ok() ? json::parse(read->records).size() : 0;
    };
    relayed_to_c();
    std::size_t most = records_on_c();
    ASSERT_EQ(most, 251u);
    for (Event e : order) {
      switch (e) {
        case kOwnerToA: write_file(log_path(a, "dev-d"), owner_log); break;
        case kCompact: {
          auto folder = sync::open_root_folder(a.root, a.log_dir, /*create=*/false);
          ASSERT_TRUE(folder.ok() && folder->has_value());
          auto report = sync::compact_relayed_log(**folder, a.dotted_ds, a.device_id, {}, kNow);
          ASSERT_TRUE(report.ok()) << report.error().message;
          break;
        }
        case kRelayedToC: relayed_to_c(); break;
        case kOwnerToC: write_file(c_log / "dev-d.jsonl", owner_log); break;
      }
      const std::size_t now_read = records_on_c();
      EXPECT_GE(now_read, most) << "after " << names[e];
      most = std::max(most, now_read);
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

}  // namespace
}  // namespace kvl::relay
