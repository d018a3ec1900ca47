// The mirror's state file, its key and commit message, the line-union and the local write.
#include "ghsync/hub_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "ghsync/line_union.h"
#include "lib/path_lock.h"
#include "store/test_data_dir.h"

namespace kvl::ghsync {
namespace {

namespace fs = std::filesystem;

// Reads in binary so CR bytes reach the comparisons unchanged; a missing file yields an empty
// string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// merged_text keeps the local lines in order, duplicates included, then appends each hub line the
// local text lacks, once. Lines compare byte for byte, so " a" differs from "a". CRLF becomes LF,
// and a lone CR stays inside its line. An unterminated last line gets its break. Blank and
// white-space-only lines, multi-byte white space included, are dropped from both sides.
TEST(MergedText, LineUnionTable) {
  struct Case {
    std::string name, local, hub, want;
  };
  const std::vector<Case> cases = {
      {"both sides add", "a\nb\n", "b\nc\n", "a\nb\nc\n"},
      {"CRLF, blank line, unterminated last line", "a\r\n\r\nb", "a\r\n\r\nb", "a\nb\n"},
      {"a leading blank makes another line", "a\n", " a\n", "a\n a\n"},
      {"hub duplicates appended once", "x\n", "y\ny\n", "x\ny\n"},
      {"local duplicates kept", "y\ny\n", "y\n", "y\ny\n"},
      {"white space only lines dropped", "\t \n\xE3\x80\x80\na\n", "\xC2\xA0\r\n", "a\n"},
      {"a lone CR stays inside a line", "a\rb\n", "a\rb", "a\rb\n"},
      {"both empty", "", "", ""},
      {"empty local", "", "h\n", "h\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(merged_text(c.local, c.hub), c.want) << c.name;
}

// with_landed_lines appends the lines that now holds and before lacked, skipping any the text
// already has, and ends the text with a break. Lines that were present at the read but left out of
// the text stay out: "b\n" with before "old\nb\n" becomes "b\nnew\n".
TEST(MergedText, LandedLinesAreKeptOnceAfterTheText) {
  struct Case {
    std::string name, text, before, now, want;
  };
  const std::vector<Case> cases = {
      {"nothing landed", "T\n", "a\n", "a\n", "T\n"},
      {"appended since the read", "a\nh\n", "a\n", "a\nr\n", "a\nh\nr\n"},
      {"appended line already in the text", "a\nr\n", "a\n", "a\nr\n", "a\nr\n"},
      {"file created since the read", "h\n", "", "r1\nr2\n", "h\nr1\nr2\n"},
      {"lines the text dropped stay dropped", "b\n", "old\nb\n", "old\nb\nnew\n", "b\nnew\n"},
      {"text without a final line break", "h", "", "r\n", "h\nr\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_landed_lines(c.text, c.before, c.now), c.want) << c.name;
  }
}

// Each case is parsed, then saved again. An entry may be an object or a two-string array read as
// remote, then local. Extra keys are ignored, and a repeated entry name keeps its last value. Any
// malformed entry empties the whole state, as does a non-object top level or trailing text. A
// malformed entry is a missing or non-string side, a repeated inner key or a wrong array length. A
// failed value that is not a string is dropped on its own.
TEST(HubStateFile, LoadsLenientlyAndAllOrNothing) {
  struct Case {
    std::string text;
    std::string want;  // as saved again
  };
  const std::vector<Case> cases = {
      {R"({"a.jsonl":{"remote":"x","local":"y","extra":1}})",
       R"({"a.jsonl":{"remote":"x","local":"y"}})"},
      {R"( {"a.jsonl":["x","y"]} )", R"({"a.jsonl":{"remote":"x","local":"y"}})"},
      {R"({"a":{"local":"l","remote":"r","extra":{"deep":[1,{"remote":5}]}}})",
       R"({"a":{"remote":"r","local":"l"}})"},
      {R"({"b":{"remote":"1","local":"1"},"a":{"remote":"2","local":"2"},"b":["3","3"]})",
       R"({"a":{"remote":"2","local":"2"},"b":{"remote":"3","local":"3"}})"},
      // A hub copy that failed is remembered by its sha, also before both sides agreed.
      {R"({"a":{"remote":"x","local":"y","failed":"z"},"b":{"remote":"","local":"","failed":"s"}})",
       R"({"a":{"remote":"x","local":"y","failed":"z"},"b":{"remote":"","local":"","failed":"s"}})"},
      {R"({"a":{"failed":7,"remote":"x","local":"y"}})", R"({"a":{"remote":"x","local":"y"}})"},
      {R"({})", "{}"},
      {R"({"a":{"remote":"x"}})", "{}"},
      {R"({"a":{"remote":"x","local":"y"},"b":{"remote":"x"}})", "{}"},
      {R"({"a":{"remote":"x","remote":"z","local":"y"}})", "{}"},
      {R"({"a":{"remote":1,"local":"y"}})", "{}"},
      {R"({"a":["x"]})", "{}"},
      {R"({"a":["x","y","z"]})", "{}"},
      {R"({"a":["x",2]})", "{}"},
      {R"({"a":"x"})", "{}"},
      {R"([])", "{}"},
      {R"({"a":{"remote":"x","local":"y"}} x)", "{}"},
      {"not json", "{}"},
      {"", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(hub_state_text(parse_hub_state(c.text)), c.want) << c.text;
}

// Saving creates the missing tavro-gh folder. Entry names come out sorted, and quotes inside them
// are escaped.
TEST(HubStateFile, SavedTextAndFailures) {
  fs::path dir = testing::make_temp_dir("hubstate");
  fs::path path = dir / "tavro-gh" / "k.json";
  EXPECT_TRUE(load_hub_state(path).empty());
  save_hub_state(path, {});
  EXPECT_EQ(read_file(path), "{}");
  save_hub_state(path, {{"b\"1.jsonl", {"r", "l"}}, {"a.jsonl", {"r2", "l2"}}});
  EXPECT_EQ(read_file(path),
            R"({"a.jsonl":{"remote":"r2","local":"l2"},"b\"1.jsonl":{"remote":"r","local":"l"}})");
  EXPECT_EQ(load_hub_state(path).size(), 2u);

  // A byte that is not valid UTF-8 in one value makes the whole load come back empty.
  std::ofstream(path, std::ios::binary) << "{\"a\":[\"\xFF\",\"y\"]}";
  EXPECT_TRUE(load_hub_state(path).empty());
  // A folder in the file's place: saving is dropped without a word.
  fs::path blocked = dir / "blocked";
  fs::create_directories(blocked / "x.json");
  // save_hub_state reports nothing, and loading a folder yields an empty state.
  save_hub_state(blocked / "x.json", {{"a", {"r", "l"}}});
  EXPECT_TRUE(load_hub_state(blocked / "x.json").empty());
}

// The key joins the root, the dataset, owner/repo@branch and the hub folder with newlines. The
// state file is named by the first 16 hex digits of the key's SHA-256 plus ".json", under
// data/tavro-gh. Changing the branch, the hub folder or the root therefore selects a different
// file.
TEST(HubStateFile, KeyAndPath) {
  HubTarget main{"o", "r", "main", "sync/apps/kvl/library/log"};
  HubTarget dev = main;
  dev.branch = "dev";
  HubTarget other_dir = main;
  other_dir.hub_folder = "apps/kvl/library/log";
  EXPECT_EQ(hub_state_key("/s/root", "apps/kvl/library", main),
            "/s/root\napps/kvl/library\no/r@main\nsync/apps/kvl/library/log");
  fs::path a = hub_state_path("/data", "/s/root", "apps/kvl/library", main);
  EXPECT_EQ(a.parent_path(), fs::path("/data/tavro-gh"));
  EXPECT_EQ(a.filename().string(),
            sha256_hex(hub_state_key("/s/root", "apps/kvl/library", main)).substr(0, 16) + ".json");
  EXPECT_NE(a, hub_state_path("/data", "/s/root", "apps/kvl/library", dev));
  EXPECT_NE(a, hub_state_path("/data", "/s/root", "apps/kvl/library", other_dir));
  EXPECT_NE(a, hub_state_path("/data", "/s/other", "apps/kvl/library", main));
  // Checks sha256_hex against the well-known SHA-256 digest of "abc".
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A final "/log" segment is cut from the folder, and " log " goes before the name. "apps/log/log"
// keeps its inner log; "a/logs" has no such segment and stays whole.
TEST(HubStateFile, CommitMessages) {
  struct Case {
    std::string folder, name, want;
  };
  const std::vector<Case> cases = {
      {"sync/apps/kvl/library/log", "d1.jsonl", "sync/apps/kvl/library log d1.jsonl"},
      {"apps/log/log", "d1.jsonl", "apps log d1.jsonl"},
      {"a/logs", "x.jsonl", "a/logs log x.jsonl"},
  };
  for (const auto& c : cases) EXPECT_EQ(commit_message(c.folder, c.name), c.want) << c.folder;
}

// Opening with create set makes ds/log. With no earlier read (nullopt), the write returns exactly
// the text it wrote.
TEST(WriteJsonl, CreatesTheFolderAndLeavesNoTemporaryFile) {
  fs::path dir = testing::make_temp_dir("jsonl");
  fs::path target = dir / "ds" / "log" / "d1.jsonl";
  auto folder = sync::open_root_folder(dir, target.parent_path(), /*create=*/true);
  ASSERT_TRUE(folder.ok() && folder->has_value());
  auto written = write_jsonl_atomic(**folder, "d1.jsonl", "a\n", std::nullopt);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, "a\n");
  EXPECT_EQ(read_file(target), "a\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(target.parent_path())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"d1.jsonl"});

  // A folder in the target's place: the system's text, nothing replaced.
  fs::create_directories(dir / "ds" / "log" / "x.jsonl");
  auto blocked = write_jsonl_atomic(**folder, "x.jsonl", "a\n", std::nullopt);
  ASSERT_FALSE(blocked.ok());
  EXPECT_FALSE(blocked.error().message.empty());
}

// The test holds the log's PathLock, starts the replacement and waits 50 ms so it is under way. It
// then appends "relay" and releases the lock. That line landed after read_before, so it is kept
// after the new text, both in the file and in the returned text.
TEST(WriteJsonl, AnAppendUnderTheLogLockIsNeverLost) {
  fs::path dir = testing::make_temp_dir("jsonl-race");
  fs::path target = dir / "d2.jsonl";
  std::ofstream(target, std::ios::binary) << "a\n";
  std::string read_before = "a\n";
  std::optional<Result<std::string>> written;
  // An append that holds the log's lock while the replacement starts.
  std::optional<PathLock> appender;
  appender.emplace(target);
  auto folder = sync::open_root_folder(dir, dir, /*create=*/false);
  ASSERT_TRUE(folder.ok() && folder->has_value());
  std::thread replacer(
      [&] { written = write_jsonl_atomic(**folder, "d2.jsonl", "a\nhub\n", read_before); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ofstream(target, std::ios::binary | std::ios::app) << "relay\n";
  appender.reset();
  replacer.join();
  ASSERT_TRUE(written && written->ok());
  EXPECT_EQ(read_file(target), "a\nhub\nrelay\n");
  EXPECT_EQ(**written, "a\nhub\nrelay\n");
}

// A log larger than the store reads would fail every read of the dataset: neither a text
// beyond the cap nor one that lines landed meanwhile would push past it is written.
TEST(WriteJsonl, NothingLargerThanTheCapIsWritten) {
  // The cap here is 10 bytes. The new log "0123456789a\n" is 12 bytes. In the second case the text
  // "a\nhub\n" is 6 bytes, but with the landed "relay line" it becomes 17.
  struct Case {
    std::string label;
    std::optional<std::string> on_disk;  // nullopt: no file yet
    std::string read_before, text;
  };
  const std::vector<Case> cases = {
      {"a new log beyond the cap", std::nullopt, "", "0123456789a\n"},
      {"lines landed since the read push it past", "a\nrelay line\n", "a\n", "a\nhub\n"},
  };
  fs::path dir = testing::make_temp_dir("jsonl-cap");
  auto folder = sync::open_root_folder(dir, dir, /*create=*/false);
  ASSERT_TRUE(folder.ok() && folder->has_value());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string name = "d" + std::to_string(i) + ".jsonl";
    if (c.on_disk) std::ofstream(dir / name, std::ios::binary) << *c.on_disk;
    std::optional<std::string> before;
    if (c.on_disk) before = c.read_before;
    auto written = write_jsonl_atomic(**folder, name, c.text, before, {}, 10);
    ASSERT_FALSE(written.ok()) << c.label;
    EXPECT_EQ(written.error().message, "file larger than 10 bytes: " + name) << c.label;
    // A refused write creates no file and leaves an existing one unchanged.
    EXPECT_EQ(fs::exists(dir / name), c.on_disk.has_value()) << c.label;
    if (c.on_disk) {
      EXPECT_EQ(read_file(dir / name), *c.on_disk) << c.label;
    }
  }
}

}  // namespace
}  // namespace kvl::ghsync
