/*
 * Checks how a device's own log is compacted. split_live_superseded keeps one winning line per
 * record field and per whole-record key, and returns the live and superseded line indexes, each
 * list in stamp order. compact_device_log uses that split: it appends superseded lines to monthly
 * history files under log/_history and rewrites the own log as one header plus the live lines. The
 * Compaction fixture gives each test a temporary dataset folder and a 205-line log. Injected file
 * faults make a chosen write, flush or rename fail, and TearDown clears them so none reaches the
 * next test.
 */
#include "tavro-sync/compact.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "lib/file_faults.h"
#include "tavro-sync/merge.h"
#include "sync/dataset_fixtures.h"

namespace kvl::sync {
namespace {

using testing::read_file;
using testing::write_file;

// Builds a stamp on the first of `month`: stamp("2024-05", 3, 7) gives
// "2024-05-01T09:30:00.003Z/0007/pc". `ms` must stay below 1000 to keep three digits, which is why
// one_field_log passes i % 1000.
std::string stamp(std::string_view month, int ms, int counter = 0) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "T09:30:00.%03dZ/%04d/pc", ms, counter);
  return std::string(month) + "-01" + buffer;  // month as "YYYY-MM"
}

SyncRecord field(std::string r, std::string f, json v, std::string t) {
  return {std::move(r), std::move(f), std::move(v), std::move(t)};
}
// A whole-record line has no field name and a null value.
SyncRecord whole(std::string r, std::string t) {
  return {std::move(r), std::nullopt, nullptr, std::move(t)};
}

TEST(SplitLiveSuperseded, OneWinnerPerKeyAndBothListsInStampOrder) {
  struct Case {
    const char* name;
    std::vector<SyncRecord> records;
    std::vector<std::size_t> live;
    std::vector<std::size_t> superseded;
  };
  const std::string t1 = stamp("2024-05", 1), t2 = stamp("2024-05", 2), t3 = stamp("2024-05", 3);
  // Indexes in `live` and `superseded` point into `records`. In the second case the stamps are
  // equal, so the value decides, and 9 beats both 10 and 1: values compare by their canonical
  // text, not as numbers. In the first case `superseded` lists index 2 (t1) before index 0 (t2)
  // because it follows stamp order.
  const Case cases[] = {
      {"newest of one field",
       {field("a", "x", 1, t2), field("a", "x", 2, t3), field("a", "x", 3, t1)},
       {1},
       {2, 0}},
      {"equal stamps: the greater canonical value",
       {field("a", "x", 10, t1), field("a", "x", 9, t1), field("a", "x", 1, t1)},
       {1},
       {0, 2}},
      {"exact duplicates: the first stays",
       {field("a", "x", 1, t1), field("a", "x", 1, t1), field("a", "x", 1, t1)},
       {0},
       {1, 2}},
      {"whole-record lines with equal stamps: the earliest stays",
       {whole("a", t1), whole("a", t1), whole("a", t2)},
       {2},
       {0, 1}},
      {"a whole-record line never supersedes field lines",
       {field("a", "x", 1, t1), field("a", "y", 1, t1), whole("a", t3)},
       {0, 1, 2},
       {}},
      {"live lines in stamp order, not file order",
       {field("b", "x", 1, t3), field("a", "x", 1, t1), field("c", "x", 1, t2)},
       {1, 2, 0},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveSplit split = split_live_superseded(c.records);
    EXPECT_EQ(split.live, c.live);
    EXPECT_EQ(split.superseded, c.superseded);
    // count_live must agree with the size of the split's live list.
    EXPECT_EQ(count_live(c.records), c.live.size());
  }
}

class Compaction : public ::testing::Test {
 protected:
  void TearDown() override { clear_file_faults(); }

  std::filesystem::path root_ = kvl::testing::make_temp_dir("compact");
  std::filesystem::path folder_ = root_ / "apps" / "kvl" / "library";
  DatasetRef dataset_ = *parse_dataset(root_, "apps/kvl/library");
  std::filesystem::path log_ = folder_ / "log" / "pc.jsonl";
  // History files name the month without its hyphen, as in "pc-202404.jsonl", while stamps carry
  // "2024-04".
  std::filesystem::path history(std::string_view month) const {
    return folder_ / "log" / "_history" / ("pc-" + std::string(month) + ".jsonl");
  }

  // 205 lines setting one field; the first 100 stamped in April, the rest in May.
  std::string one_field_log() const {
    std::string text = log_header_line("kvl.library", "pc") + "\n";
    for (int i = 0; i < 205; ++i) {
      // Line i holds value i with ms and counter i, so stamps rise with i. The last line (i = 204)
      // is the only live one, which leaves 100 superseded April lines and 104 May lines.
      text += record_line(field("a", "x", i, stamp(i < 100 ? "2024-04" : "2024-05", i % 1000, i))) + "\n";
    }
    return text;
  }
};

TEST_F(Compaction, MovesSupersededLinesToMonthlyHistoryAndRewritesTheLog) {
  write_file(log_, one_field_log());
  auto report = compact_device_log(dataset_, "pc");
  ASSERT_TRUE(report.ok()) << report.error().message;
  // The report's 1 and 204 match the one live line and the 100 + 104 lines moved to history.
  EXPECT_EQ(*report, (CompactionReport{1, 204}));
  EXPECT_EQ(read_file(log_), log_header_line("kvl.library", "pc") + "\n" +
                                 record_line(field("a", "x", 204, stamp("2024-05", 204, 204))) +
                                 "\n");
  ParsedLog april = parse_log(read_file(history("202404")));
  ParsedLog may = parse_log(read_file(history("202405")));
  EXPECT_EQ(april.records.size(), 100u);
  EXPECT_EQ(may.records.size(), 104u);
  // History files hold bare record lines with no header.
  EXPECT_FALSE(april.header.has_value());
  EXPECT_EQ(april.records.front().v, 0);

  // A later compaction appends to the same month's file.
  std::string more = log_header_line("kvl.library", "pc") + "\n";
  // Both new stamps are later than every earlier line, and 501 wins. Only 500 is superseded and
  // appended, so May holds 104 + 1 = 105 lines with 500 last.
  more += record_line(field("a", "x", 500, stamp("2024-05", 998, 9998))) + "\n";
  more += record_line(field("a", "x", 501, stamp("2024-05", 999, 9999))) + "\n";
  write_file(log_, more);
  ASSERT_TRUE(compact_device_log(dataset_, "pc").ok());
  may = parse_log(read_file(history("202405")));
  ASSERT_EQ(may.records.size(), 105u);
  EXPECT_EQ(may.records.back().v, 500);
}

TEST_F(Compaction, KeepsOneHeaderAndTheLiveLinesOnly) {
  // The input is a garbage line, a header with an old name, a record with an extra key, another
  // device's header, a valid record and a cut-off last line. Only the two records survive, ordered
  // by stamp (b at ms 1 before a at ms 3), under a new header for kvl.library and pc.
  std::string text = "garbage\n" + log_header_line("old.name", "pc") + "\n" +
                     R"({"r":"a","f":"x","v":1,"t":")" + stamp("2024-05", 3) +
                     R"(","extra":1})" "\n" + log_header_line("kvl.library", "other") + "\n" +
                     record_line(field("b", "x", 1, stamp("2024-05", 1))) + "\n{\"r\":";
  write_file(log_, text);
  ASSERT_TRUE(compact_device_log(dataset_, "pc").ok());
  EXPECT_EQ(read_file(log_), log_header_line("kvl.library", "pc") + "\n" +
                                 record_line(field("b", "x", 1, stamp("2024-05", 1))) + "\n" +
                                 record_line(field("a", "x", 1, stamp("2024-05", 3))) + "\n");
  // Nothing was superseded, so no history folder is made.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "log" / "_history"));
}

TEST_F(Compaction, LeavesAMissingOrNewerFormatLogAlone) {
  auto missing = compact_device_log(dataset_, "pc");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, CompactionReport{});
  EXPECT_FALSE(std::filesystem::exists(log_));

  // A header with "v":2 marks a newer log format; compaction succeeds without touching the file or
  // writing any history.
  std::string newer = R"({"tavro":"log","v":2})" "\n" + one_field_log();
  write_file(log_, newer);
  ASSERT_TRUE(compact_device_log(dataset_, "pc").ok());
  EXPECT_EQ(read_file(log_), newer);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "log" / "_history"));
}

// Whatever step fails, the own log keeps every line it had; history may hold copies.
TEST_F(Compaction, AFailureLeavesTheOwnLogAsItWas) {
  // `nth` counts steps of one kind within a single compaction: writes 1 and 2 are the April and
  // May history appends, and write 3 is the new log. `april_written` says whether April's append
  // finished before the fault.
  struct Case {
    const char* name;
    FileStep step;
    int nth;
    bool april_written;
  };
  const Case cases[] = {
      {"first history append", FileStep::Write, 1, false},
      {"second month's append", FileStep::Write, 2, true},
      {"writing the new log", FileStep::Write, 3, true},
      {"flushing the new log", FileStep::Flush, 1, true},
      {"renaming the new log into place", FileStep::Rename, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the log alone, with no history left by the previous case.
    std::filesystem::remove_all(folder_);
    std::string before = one_field_log();
    write_file(log_, before);
    fail_nth_file_step(c.step, c.nth, std::make_error_code(std::errc::no_space_on_device));
    auto report = compact_device_log(dataset_, "pc");
    // The faults are cleared right after the call, so they hit only the compaction.
    clear_file_faults();
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().message, "No space left on device (os error 28)");
    EXPECT_EQ(read_file(log_), before);
    EXPECT_EQ(read_file(history("202404")).size() > 0, c.april_written);
    // Every failing path must have removed its .tmp file from the log folder.
    std::size_t temporaries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "log")) {
      temporaries += entry.path().extension() == ".tmp";
    }
    EXPECT_EQ(temporaries, 0u);
  }
}

// Something other than a folder at log/_history: the compaction still runs, every distinct
// line stays in the log (copies of one line once), and what stands there is left as it is.
TEST_F(Compaction, HistoryInTheWayStillCompactsAndKeepsTheSupersededLinesInTheLog) {
  const std::filesystem::path place = folder_ / "log" / "_history";
  const std::filesystem::path elsewhere = root_ / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"plain file", [&] { write_file(place, "not a folder"); }},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(place.c_str(), 0644), 0); }},
      {"link to a folder",
       [&] {
         std::filesystem::create_directories(elsewhere);
         std::filesystem::create_symlink(elsewhere, place);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_);
    std::filesystem::remove_all(elsewhere);
    std::string text = one_field_log();
    // An adopt's second copy of a few lines.
    const std::string copied = text.substr(text.find('\n') + 1, 300);
    text += copied.substr(0, copied.rfind('\n') + 1);
    write_file(log_, text);
    c.make();
    auto report = compact_device_log(dataset_, "pc");
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_TRUE(report->history_blocked);
    // With history unusable nothing is moved, so all 205 distinct lines stay in the log.
    EXPECT_EQ(report->kept, 205u);
    EXPECT_EQ(read_file(log_), one_field_log());
    // symlink_status keeps a link from counting as a folder, so this shows the blocking entry
    // stayed as it was. The check on `elsewhere` shows nothing was written through the link.
    EXPECT_FALSE(std::filesystem::is_directory(std::filesystem::symlink_status(place)));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "pc-202404.jsonl"));
  }
}

TEST_F(Compaction, AReadOnlyLogFolderKeepsTheLog) {
  // Root ignores folder permissions, so the refusal this test needs would not happen.
  if (testing::running_as_root()) GTEST_SKIP() << "root writes into read-only folders";
  std::string before = one_field_log();
  write_file(log_, before);
  // _history is made before the log folder turns read-only. The history appends therefore succeed,
  // while writing in the log folder itself is refused.
  std::filesystem::create_directories(folder_ / "log" / "_history");
  ::chmod((folder_ / "log").c_str(), 0555);
  auto report = compact_device_log(dataset_, "pc");
  ::chmod((folder_ / "log").c_str(), 0755);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().message, "Permission denied (os error 13)");
  EXPECT_EQ(read_file(log_), before);
  // The history already holds the superseded lines; a later compaction would add them again.
  EXPECT_EQ(parse_log(read_file(history("202404"))).records.size(), 100u);
}

}  // namespace
}  // namespace kvl::sync
