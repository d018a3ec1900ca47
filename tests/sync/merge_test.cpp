/*
 * Tests how sync lines are merged. record_wins compares two lines by stamp and, only when the
 * stamps are equal, by the canonical text of their values. merge_line folds lines into a
 * MergedMap, and live_records renders the records that stay visible as JSON text. greatest_stamp
 * gives the largest stamp merged, whether or not the line changed the view. The stamp and value
 * helpers build the test inputs.
 */
#include "tavro-sync/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "tavro-sync/device_log.h"

namespace kvl::sync {
namespace {

// Builds text such as stamp(1, 10, "aa") = "2024-05-01T09:30:00.001Z/0010/aa". The milliseconds
// are padded to three digits and the counter to four, so byte order follows ms, then counter, then
// device, as long as ms stays below 1000.
std::string stamp(int ms, int counter = 0, std::string_view dev = "pc") {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "2024-05-01T09:30:00.%03dZ/%04d/", ms, counter);
  return buffer + std::string(dev);
}

// The parse result is dereferenced without a check, so every value literal in these tests must be
// valid JSON.
json value(std::string_view text) {
  return *read_log_json(text);
}

TEST(RecordWins, EqualStampsAreDecidedByTheGreaterCanonicalText) {
  struct Case {
    const char* winner;
    const char* loser;
  };
  // These pairs pin down a byte comparison of canonical text: "9" beats "10", and "1.0" stays
  // distinct from "1" and beats it.
  const Case cases[] = {
      {"true", "false"}, {R"({"a":1})", "null"}, {"null", R"("s")"}, {"null", "[1]"},
      {"null", "5"},     {"9", "10"},           {"1.0", "1"},       {R"({"b":1})", R"({"a":2})"},
  };
  const std::string t = stamp(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.winner) + " over " + c.loser);
    EXPECT_TRUE(record_wins(t, value(c.winner), t, value(c.loser)));
    EXPECT_FALSE(record_wins(t, value(c.loser), t, value(c.winner)));
  }
  // Both objects have the same canonical text regardless of key order, so neither one wins.
  EXPECT_FALSE(record_wins(t, value(R"({"a":1,"b":2})"), t, value(R"({"b":2,"a":1})")));
}

TEST(RecordWins, TheGreaterStampWinsWhateverTheValues) {
  EXPECT_TRUE(record_wins(stamp(2), value("false"), stamp(1), value("true")));
  EXPECT_FALSE(record_wins(stamp(1), value("true"), stamp(2), value("false")));
  // Byte order: counter 0009 of device "zz" sorts below counter 0010 of device "aa".
  EXPECT_TRUE(record_wins(stamp(1, 10, "aa"), value("1"), stamp(1, 9, "zz"), value("1")));
  // The time and counter are equal, so the device name decides: "b" sorts above "a".
  EXPECT_TRUE(record_wins(stamp(1, 0, "b"), value("1"), stamp(1, 0, "a"), value("1")));
}

// An empty f marks a whole-record line, as the cases below use it; v holds JSON text that is
// parsed by value().
struct Line {
  std::string r;
  std::optional<std::string> f;
  std::string v;
  std::string t;
};

// Merges the lines in the given order into a fresh map and returns the rendered text, so tests can
// compare plain strings.
std::string merged_view(const std::vector<Line>& lines) {
  MergedMap merged;
  for (const Line& line : lines) {
    merge_line(merged, line.r, line.f, value(line.v), line.t);
  }
  return live_records(merged);
}

TEST(Merge, WholeRecordLinesHideUntilAGreaterFieldLine) {
  struct Case {
    const char* name;
    std::vector<Line> lines;
    const char* records;
  };
  // In "revived", the whole-record line at stamp 3 hides a, and field z at stamp 4 shows it again
  // along with x and y. With equal stamps, the whole-record line still hides the record.
  const Case cases[] = {
      {"only whole-record lines", {{"a", std::nullopt, "null", stamp(1)}}, "{}"},
      {"deleted after its field",
       {{"a", "x", "1", stamp(1)}, {"a", std::nullopt, "null", stamp(2)}},
       "{}"},
      {"an equal stamp hides",
       {{"a", "x", "1", stamp(1)}, {"a", std::nullopt, "null", stamp(1)}},
       "{}"},
      {"revived with the fields written before the delete",
       {{"a", "x", "1", stamp(1)},
        {"a", "y", "2", stamp(2)},
        {"a", std::nullopt, "null", stamp(3)},
        {"a", "z", "3", stamp(4)}},
       R"({"a":{"x":1,"y":2,"z":3}})"},
      {"a field set to null is left out",
       {{"a", "x", "1", stamp(1)}, {"a", "y", "2", stamp(1, 1)}, {"a", "x", "null", stamp(2)}},
       R"({"a":{"y":2}})"},
      {"all fields null", {{"a", "x", "1", stamp(1)}, {"a", "x", "null", stamp(2)}},
       R"({"a":{}})"},
      {"the older value arriving later loses",
       {{"a", "x", "\"new\"", stamp(5)}, {"a", "x", "\"old\"", stamp(4)}},
       R"({"a":{"x":"new"}})"},
      {"keys and fields in byte order",
       {{"b", "y", "1", stamp(1)}, {"@root", "s", "1", stamp(1)}, {"9", "x", "1", stamp(1)},
        {"b", "X", "2", stamp(1)}},
       R"({"9":{"x":1},"@root":{"s":1},"b":{"X":2,"y":1}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merged_view(c.lines), c.records);
  }
}

TEST(Merge, TheViewDoesNotDependOnTheOrderOfLines) {
  std::mt19937 rng(7);
  const char* values[] = {"1", "1.0", "null", "true", "\"s\"", "[1]", R"({"a":1})", "9", "10"};
  std::vector<Line> lines;
  // 400 lines spread over 6 records, 3 fields, 4 ms values and 2 counters, so stamps often collide
  // and the value tie-break is exercised. About one line in seven is a whole-record line.
  for (int i = 0; i < 400; ++i) {
    std::string r = "r" + std::to_string(rng() % 6);
    std::string t = stamp(static_cast<int>(rng() % 4), static_cast<int>(rng() % 2));
    if (rng() % 7 == 0) {
      lines.push_back({r, std::nullopt, "null", t});
    } else {
      lines.push_back({r, "f" + std::to_string(rng() % 3), values[rng() % 9], t});
    }
  }
  std::string expected = merged_view(lines);
  for (int round = 0; round < 20; ++round) {
    // The shuffle reuses the seeded generator, so any failing order can be reproduced.
    std::shuffle(lines.begin(), lines.end(), rng);
    ASSERT_EQ(merged_view(lines), expected);
  }
}

TEST(Merge, TheGreatestStampCoversHiddenRecordsAndWholeRecordLines) {
  MergedMap merged;
  EXPECT_FALSE(greatest_stamp(merged).has_value());
  // Record a is never live, yet this line's stamp 9 still counts.
  merge_line(merged, "a", std::nullopt, nullptr, stamp(9));
  std::string f = "x";
  merge_line(merged, "b", f, 1, stamp(3));
  EXPECT_EQ(greatest_stamp(merged), stamp(9));
}

// The clock follows every line a read merged, whether it decides anything or not: a field line
// beaten by an equal stamp, a whole-record line of a record never live. An edit made after the
// read is then stamped above all of it.
TEST(Merge, TheGreatestStampCoversLinesThatDecideNothing) {
  const std::string x = "x", y = "y";
  struct Case {
    const char* what;
    std::function<void(MergedMap&)> lines;
    std::string greatest;
  };
  const std::vector<Case> cases = {
      {"a far field line holds its field",
       [&](MergedMap& m) {
         merge_line(m, "a", x, 1, stamp(8));
         // Stamp 900 wins field x. It stays the greatest even though field y arrives later with
         // stamp 5.
         merge_line(m, "a", x, 2, stamp(900));
         merge_line(m, "a", y, 3, stamp(5));
       },
       stamp(900)},
      {"a whole-record line of a record without fields",
       [&](MergedMap& m) {
         merge_line(m, "a", x, 1, stamp(8));
         merge_line(m, "c", std::nullopt, nullptr, stamp(950));
       },
       stamp(950)},
      {"a field line that lost on value at an equal stamp",
       [&](MergedMap& m) {
         merge_line(m, "a", x, 9, stamp(960));
         // The value 10 loses to 9 because "9" sorts above "10", yet its stamp 960 is still
         // counted.
         merge_line(m, "a", x, 10, stamp(960));
         merge_line(m, "b", std::nullopt, nullptr, stamp(6));
       },
       stamp(960)},
  };
  for (const auto& c : cases) {
    MergedMap merged;
    c.lines(merged);
    EXPECT_EQ(greatest_stamp(merged), c.greatest) << c.what;
  }
}

}  // namespace
}  // namespace kvl::sync
