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
      EXPECT_EQ(path->parent_path(), test_data_dir()) << c.name;
    } else {
      EXPECT_EQ(path.error(), CommandError::other("bad store name: " + c.name));
    }
  }
}

TEST_F(StoreFiles, WriteReadDeleteRoundTrip) {
  auto missing = store_read("queue.json");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(store_write("queue.json", "x").ok());
  EXPECT_EQ(store_read("queue.json")->value_or("<none>"), "x");
  ASSERT_TRUE(store_write("queue.json", "{\"한\":1}").ok());
  EXPECT_EQ(store_read("queue.json")->value_or("<none>"), "{\"한\":1}");

  ASSERT_TRUE(store_delete("queue.json").ok());
  EXPECT_FALSE(store_read("queue.json")->has_value());
  EXPECT_TRUE(store_delete("queue.json").ok());
}

TEST_F(StoreFiles, WriteLeavesNoTemporaryFileAndKeepsTextByteForByte) {
  std::string text = "line 1\r\nline 2\n\xEF\xBB\xBFnot a BOM at the start";
  ASSERT_TRUE(store_write("settings.json", text).ok());
  EXPECT_EQ(slurp(test_data_dir() / "settings.json"), text);
  EXPECT_FALSE(fs::exists(test_data_dir() / "settings.json.tmp"));
}

TEST_F(StoreFiles, WriteRecreatesARemovedDataFolder) {
  const auto dir = test_data_dir();
  fs::remove_all(dir);
  ASSERT_TRUE(store_write("recents.json", "[]").ok());
  EXPECT_EQ(slurp(dir / "recents.json"), "[]");
}

TEST_F(StoreFiles, ReadOfInvalidUtf8OrAFolderFailsInsteadOfAnsweringNull) {
  std::ofstream(test_data_dir() / "bad.json", std::ios::binary) << "ok \xff\xfe";
  auto bad = store_read("bad.json");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "stream did not contain valid UTF-8");

  fs::create_directory(test_data_dir() / "folder.json");
  auto folder = store_read("folder.json");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, "Is a directory (os error 21)");
  auto removed = store_delete("folder.json");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().message, "Is a directory (os error 21)");
}

TEST_F(StoreFiles, DeleteRemovesAReadOnlyFile) {
  ASSERT_TRUE(store_write("pause-log.json", "[]").ok());
  fs::permissions(test_data_dir() / "pause-log.json", fs::perms::owner_read);
  EXPECT_TRUE(store_delete("pause-log.json").ok());
  EXPECT_FALSE(fs::exists(test_data_dir() / "pause-log.json"));
}

// --- through the dispatcher, as the page sees it ---

Answer call(std::string_view name, const json& args) {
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

}  // namespace
}  // namespace kvl
