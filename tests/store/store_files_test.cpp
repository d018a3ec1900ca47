/*
 * Checks the named store files kept in the test data folder. It covers which names are accepted,
 * how reads, writes and deletes behave on disk, and what the store and file commands answer
 * through the dispatcher. The shared fixture runs first in each test, and the three suite names
 * are aliases of it. Dispatcher cases build a fresh dispatcher per call, so nothing passes between
 * commands except the files themselves.
 */
#include "commands/store_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "commands/local_commands.h"
#include "store/test_data_dir.h"
#include "support/dispatch.h"

namespace kvl {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::test_data_dir;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode and istreambuf_iterator keep every byte, including CR; a missing file gives an
  // empty string.
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every case publishes its own data folder before touching a store file.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { test_data_dir(); }
};
using StoreNames = StoreTest;
using StoreFiles = StoreTest;
using StoreCommands = StoreTest;

TEST_F(StoreNames, AcceptsOnlyShortPlainNamesThatStayInTheDataFolder) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The cases show the accepted names: 1 to 96 characters of ASCII letters, digits, hyphen,
  // underscore and dot, not starting with a dot. Repeated dots inside a name are fine. Separators,
  // whitespace, NUL and any non-ASCII byte are refused.
  const std::vector<Case> cases = {
      {"a", true},
      {"settings.json", true},
      {"library.base.jsonl", true},
      {"a..b", true},
      {"Z-9_x.y", true},
      {std::string(96, 'n'), true},
      {"", false},
      {std::string(97, 'n'), false},
      {".", false},
      {"..", false},
      {".hidden", false},
      {"../settings.json", false},
      {"sub/settings.json", false},
      {"sub\\settings.json", false},
      {"two words", false},
      {"tab\tname", false},
      {"nul\0name"s, false},
      {"설정.json", false},
      {"caf\xc3\xa9", false},
      {"bad\xff", false},
  };
  for (const auto& c : cases) {
    auto path = store_path(c.name);
    EXPECT_EQ(path.ok(), c.valid) << c.name;
    if (c.valid) {
      // A valid name maps directly into the data folder, never into a subfolder.
      EXPECT_EQ(path->parent_path(), test_data_dir()) << c.name;
    } else {
      // The error echoes the name exactly, NUL and invalid bytes included.
      EXPECT_EQ(path.error(), CommandError::other("bad store name: " + c.name));
    }
  }
}

TEST_F(StoreFiles, WriteReadDeleteRoundTrip) {
  auto missing = store_read("queue.json");
  ASSERT_TRUE(missing.ok());
  // A missing file is a success holding no text, not an error.
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(store_write("queue.json", "x").ok());
  EXPECT_EQ(store_read("queue.json")->value_or("<none>"), "x");
  ASSERT_TRUE(store_write("queue.json", "{\"한\":1}").ok());
  // The second write replaces the first, and non-ASCII UTF-8 text is kept.
  EXPECT_EQ(store_read("queue.json")->value_or("<none>"), "{\"한\":1}");

  ASSERT_TRUE(store_delete("queue.json").ok());
  EXPECT_FALSE(store_read("queue.json")->has_value());
  // Deleting a file that is already gone succeeds.
  EXPECT_TRUE(store_delete("queue.json").ok());
}

TEST_F(StoreFiles, WriteLeavesNoTemporaryFileAndKeepsTextByteForByte) {
  // CRLF and a byte-order mark in mid-text must come back unchanged, so the write does no newline
  // or encoding conversion.
  std::string text = "line 1\r\nline 2\n\xEF\xBB\xBFnot a BOM at the start";
  ASSERT_TRUE(store_write("settings.json", text).ok());
  EXPECT_EQ(slurp(test_data_dir() / "settings.json"), text);
  // No .tmp file may remain next to the written one.
  EXPECT_FALSE(fs::exists(test_data_dir() / "settings.json.tmp"));
}

TEST_F(StoreFiles, WriteRecreatesARemovedDataFolder) {
  // The path is taken before the removal, so the check looks where the write should recreate the
  // folder.
  const auto dir = test_data_dir();
  fs::remove_all(dir);
  ASSERT_TRUE(store_write("recents.json", "[]").ok());
  EXPECT_EQ(slurp(dir / "recents.json"), "[]");
}

TEST_F(StoreFiles, ReadOfInvalidUtf8OrAFolderFailsInsteadOfAnsweringNull) {
  std::ofstream(test_data_dir() / "bad.json", std::ios::binary) << "ok \xff\xfe";
  auto bad = store_read("bad.json");
  ASSERT_FALSE(bad.ok());
  // Unlike file_read, store errors carry no path in front.
  EXPECT_EQ(bad.error().message, "stream did not contain valid UTF-8");

  fs::create_directory(test_data_dir() / "folder.json");
  auto folder = store_read("folder.json");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, "Is a directory (os error 21)");
  auto removed = store_delete("folder.json");
  ASSERT_FALSE(removed.ok());
  // Delete also refuses a folder instead of removing it.
  EXPECT_EQ(removed.error().message, "Is a directory (os error 21)");
}

TEST_F(StoreFiles, DeleteRemovesAReadOnlyFile) {
  ASSERT_TRUE(store_write("pause-log.json", "[]").ok());
  // Only the owner read bit is left. On POSIX, removing a file depends on the folder's
  // permissions, so the delete still succeeds.
  fs::permissions(test_data_dir() / "pause-log.json", fs::perms::owner_read);
  EXPECT_TRUE(store_delete("pause-log.json").ok());
  EXPECT_FALSE(fs::exists(test_data_dir() / "pause-log.json"));
}

// --- through the dispatcher, as the page sees it ---

Answer call(std::string_view name, const json& args) {
  // Each call gets a fresh dispatcher and blocks until the command answers.
  NullHost host;
  Dispatcher dispatcher(host);
  register_local_commands(dispatcher);
  return start_command(dispatcher, name, args).get();
}

TEST_F(StoreCommands, AnswerAsThePageExpects) {
  struct Case {
    std::string command;
    json args;
    Answer::Kind kind;
    std::string body;
  };
  // The read answers null before the write and after the deletes, and the text as a JSON string in
  // between. A missing text argument fails with the dispatcher's argument message.
  const std::vector<Case> cases = {
      {"store_read", {{"name", "lyrics-cache.json"}}, Answer::Kind::Json, "null"},
      {"store_write", {{"name", "lyrics-cache.json"}, {"text", "{}"}}, Answer::Kind::Json, "null"},
      {"store_read", {{"name", "lyrics-cache.json"}}, Answer::Kind::Json, "\"{}\""},
      {"store_delete", {{"name", "lyrics-cache.json"}}, Answer::Kind::Json, "null"},
      {"store_delete", {{"name", "lyrics-cache.json"}}, Answer::Kind::Json, "null"},
      {"store_read", {{"name", "lyrics-cache.json"}}, Answer::Kind::Json, "null"},
      {"store_read", {{"name", "../x"}}, Answer::Kind::Error, "bad store name: ../x"},
      {"store_write",
       {{"name", ".env"}, {"text", "k"}},
       Answer::Kind::Error,
       "bad store name: .env"},
      {"store_write",
       {{"name", "a.json"}},
       Answer::Kind::Error,
       "invalid args `text` for command `store_write`: command store_write missing required key "
       "text"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    EXPECT_EQ(answer.kind, c.kind) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.body, c.body) << c.command << " " << c.args.dump();
  }
}

// A store name is ours: a link planted in its place is neither read through nor followed.
TEST_F(StoreFiles, ReadRefusesALinkInPlaceOfAStoreFile) {
  // The outside file lives in another temporary folder, and the link takes the store file's place.
  auto outside = testing::make_temp_dir("outside") / "secret.txt";
  std::ofstream(outside) << "not yours";
  fs::create_symlink(outside, test_data_dir() / "settings.json");
  auto read = store_read("settings.json");
  ASSERT_FALSE(read.ok());
  // The read fails with the link error instead of returning the outside file's text.
  EXPECT_EQ(read.error().message, "Too many levels of symbolic links (os error 40)");
}

// The system cuts a path at its first NUL: "/etc/hostname\0.jsonl" would read /etc/hostname.
TEST_F(StoreCommands, RefusePathsAndNamesHoldingNul) {
  auto dir = testing::make_temp_dir("nul");
  std::ofstream(dir / "real.jsonl") << "real";
  const std::string real = (dir / "real.jsonl").native();
  // The s suffix keeps the NUL, so cut would name the real file if the system cut the path at the
  // NUL.
  const std::string cut = real + "\0.other"s;
  struct Case {
    std::string command;
    json args;
    std::string error;  // empty: answered, but as for a path that does not exist
  };
  // file_read puts the path, NUL included, before its error, while file_write and
  // resolve_library_path do not. Store names holding NUL fail as bad names. file_stat answers as
  // for a missing path instead of failing.
  const std::vector<Case> cases = {
      {"file_read", {{"path", cut}}, cut + ": path holds a NUL character"},
      {"file_write", {{"path", cut}, {"text", "x"}}, "path holds a NUL character"},
      {"file_write",
       {{"path", (dir / "new.jsonl").native() + "\0x"s}, {"text", "x"}},
       "path holds a NUL character"},
      {"resolve_library_path", {{"raw", cut}}, "path holds a NUL character"},
      {"store_read", {{"name", "settings.json\0x"s}}, "bad store name: settings.json\0x"s},
      {"store_write",
       {{"name", "settings.json\0x"s}, {"text", "x"}},
       "bad store name: settings.json\0x"s},
      {"file_stat", {{"path", cut}}, ""},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    if (c.error.empty()) {
      EXPECT_EQ(answer.body, R"({"exists":false,"size":0,"mtime":0})") << c.command;
    } else {
      EXPECT_EQ(answer.kind, Answer::Kind::Error) << c.command;
      EXPECT_EQ(answer.body, c.error) << c.command;
    }
  }
  // Nothing was read through, written or created under the cut names.
  EXPECT_EQ(slurp(real), "real");
  EXPECT_FALSE(fs::exists(dir / "new.jsonl"));
  EXPECT_FALSE(fs::exists(test_data_dir() / "settings.json"));
}

}  // namespace
}  // namespace kvl
