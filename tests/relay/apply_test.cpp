#include <gtest/gtest.h>

#include <fstream>

#include "relay/apply.h"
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
};

TEST(RelayLineStamp, IsTheTextAfterTheFirstStampOpening) {
  struct Case {
    std::string line;
    std::optional<std::string> stamp;
  } cases[] = {
      {R"({"r":"a","v":null,"t":"S1"})", "S1"},
      {R"({"r":"a","v":{"t":"inner"},"t":"S1"})", "inner"},
      {R"({"r":"a","v":null,"t":""})", ""},
      {R"({"r":"a","v":null,"t":"open)", std::nullopt},
      {R"({"r":"a","v":null})", std::nullopt},
      {R"({"r":"a","v":null,"t": "S1"})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = line_stamp(c.line);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.stamp) << c.line;
  }
}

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

TEST_F(RelayApply, NewLinesGoToEachDevicesLogOnceWithAHeaderForANewLog) {
  std::string b1 = line(1, "dev-b"), b2 = line(2, "dev-b"), c1 = line(3, "dev-c");
  auto count = apply_pulled_ops(session, {{"dev-c", c1}, {"dev-b", b1}, {"dev-b", b2}, {"dev-b", b1}});
  ASSERT_TRUE(count.ok()) << count.error().message;
  EXPECT_EQ(*count, 3u);
  EXPECT_EQ(read_file(log_path(session, "dev-b")), header("dev-b") + "\n" + b1 + "\n" + b2 + "\n");
  EXPECT_EQ(read_file(log_path(session, "dev-c")), header("dev-c") + "\n" + c1 + "\n");

  // Delivered again, with one new line: only that one is appended.
  std::string b3 = line(4, "dev-b");
  count = apply_pulled_ops(session, {{"dev-b", b2}, {"dev-b", b3}, {"dev-c", c1}});
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 1u);
  EXPECT_EQ(read_file(log_path(session, "dev-b")),
            header("dev-b") + "\n" + b1 + "\n" + b2 + "\n" + b3 + "\n");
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
      {"", header("dev-b") + "\n"},
      {header("dev-b") + "\n" + line(1, "dev-b"), header("dev-b") + "\n" + line(1, "dev-b") + "\n"},
      {line(1, "dev-b") + "\r\n", line(1, "dev-b") + "\r\n"},
      // Not UTF-8: no stamp counts as known, but the torn bytes keep their own line.
      {"\xff\xfe garbage", "\xff\xfe garbage\n" + header("dev-b") + "\n"},
  };
  std::string fresh = line(9, "dev-b");
  for (const auto& c : cases) {
    write_file(log_path(session, "dev-b"), c.existing);
    auto count = apply_pulled_ops(session, {{"dev-b", fresh}});
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, 1u);
    EXPECT_EQ(read_file(log_path(session, "dev-b")), c.expected_prefix + fresh + "\n")
        << c.existing;
  }
}

TEST_F(RelayApply, ABatchWhoseLinesAreAllPresentWritesNothingEvenWithoutAFinalLineBreak) {
  std::string text = header("dev-b") + "\n" + line(1, "dev-b") + "\n" + line(2, "dev-b");
  write_file(log_path(session, "dev-b"), text);
  auto count = apply_pulled_ops(session, {{"dev-b", line(2, "dev-b")}, {"dev-b", line(1, "dev-b")}});
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 0u);
  EXPECT_EQ(read_file(log_path(session, "dev-b")), text);
}

TEST_F(RelayApply, HeadersAndLinesHoldingALineFeedAreRefusedWhileOtherBadLinesAreKept) {
  std::string too_new = R"({"tavro":"log","v":2,"t":")" + stamp(1, "dev-b") + R"("})";
  std::string escaped = R"({"\u0074avro":"log","v":2,"t":")" + stamp(2, "dev-b") + R"("})";
  std::string split = record("r3", "\"a\"", stamp(3, "dev-b")) + "\n" +
                      R"({"tavro":"log","v":2,"t":"x"})";
  std::string bad = R"(not json "t":")" + stamp(4, "dev-b") + "\"";
  std::string tavro_value = line(5, "dev-b", "\"tavro\"");
  auto count = apply_pulled_ops(
      session, {{"dev-b", too_new}, {"dev-b", escaped}, {"dev-b", split}, {"dev-b", bad},
                {"dev-b", tavro_value}});
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 2u);
  EXPECT_EQ(read_file(log_path(session, "dev-b")),
            header("dev-b") + "\n" + bad + "\n" + tavro_value + "\n");
}

TEST_F(RelayApply, AnOpenLastLineCutShortAfterItsStampDoesNotHideTheWholeLine) {
  std::string l1 = line(1, "dev-b"), l2 = line(2, "dev-b");
  std::string torn = header("dev-b") + "\n" + l1 + "\n" + l2.substr(0, l2.size() - 1);
  write_file(log_path(session, "dev-b"), torn);
  EXPECT_EQ(*apply_pulled_ops(session, {{"dev-b", l1}, {"dev-b", l2}}), 1u);
  EXPECT_EQ(read_file(log_path(session, "dev-b")), torn + "\n" + l2 + "\n");
}

TEST_F(RelayApply, ALogReplacedWholeOrGrownByAnotherWriterIsReadAgain) {
  std::string l1 = line(1, "dev-b"), l2 = line(2, "dev-b"), l3 = line(3, "dev-b");
  ASSERT_EQ(*apply_pulled_ops(session, {{"dev-b", l1}, {"dev-b", l2}}), 2u);
  // A mirror renames a copy of the same size over it that holds l3 in place of l2.
  std::string replaced = header("dev-b") + "\n" + l1 + "\n" + l3 + "\n";
  ASSERT_EQ(replaced.size(), std::filesystem::file_size(log_path(session, "dev-b")));
  write_file(log_path(session, "dev-b").string() + ".tmp", replaced);
  std::filesystem::rename(log_path(session, "dev-b").string() + ".tmp", log_path(session, "dev-b"));
  EXPECT_EQ(*apply_pulled_ops(session, {{"dev-b", l2}, {"dev-b", l3}}), 1u);
  EXPECT_EQ(read_file(log_path(session, "dev-b")), replaced + l2 + "\n");

  // Another writer appends in place: its stamps count as known too.
  std::string l4 = line(4, "dev-b");
  std::ofstream(log_path(session, "dev-b"), std::ios::app) << l4 << "\n";
  EXPECT_EQ(*apply_pulled_ops(session, {{"dev-b", l4}}), 0u);
}

TEST_F(RelayApply, AFailingDeviceKeepsWhatTheDevicesBeforeItGot) {
  // dev-c's log cannot be opened (a folder stands in its place); dev-b sorts first.
  std::filesystem::create_directories(log_path(session, "dev-c"));
  std::string b1 = line(1, "dev-b");
  auto count = apply_pulled_ops(session, {{"dev-c", line(2, "dev-c")}, {"dev-b", b1},
                                          {"dev-d", line(3, "dev-d")}});
  ASSERT_FALSE(count.ok());
  EXPECT_NE(count.error().message.find("os error"), std::string::npos) << count.error().message;
  EXPECT_EQ(read_file(log_path(session, "dev-b")), header("dev-b") + "\n" + b1 + "\n");
  EXPECT_FALSE(std::filesystem::exists(log_path(session, "dev-d")));
}

TEST_F(RelayApply, ALinkPlantedInPlaceOfADevicesLogIsNeverWrittenThrough) {
  // Another device can leave a symbolic link in the shared folder under any device's name.
  const std::filesystem::path outside = dir.path() / "outside.txt";
  write_file(outside, "keep\n");
  std::filesystem::create_directories(log_path(session, "dev-b").parent_path());
  std::filesystem::create_symlink(outside, log_path(session, "dev-b"));
  auto count = apply_pulled_ops(session, {{"dev-b", line(1, "dev-b")}});
  EXPECT_FALSE(count.ok());
  EXPECT_EQ(read_file(outside), "keep\n");
}

}  // namespace
}  // namespace kvl::relay
