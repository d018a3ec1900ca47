/*
 * Runs the sync commands through a freshly registered dispatcher and checks what they answer. The
 * signature command is checked for an empty root, a stable result, the default root and its exact
 * error texts. The store test sends writes and reads without waiting between them and checks that
 * each read sees exactly the writes sent before it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "commands/register.h"
#include "store/test_data_dir.h"
#include "support/dispatch.h"

namespace kvl {
namespace {

namespace fs = std::filesystem;

// Flattens an Answer into whether it came back as JSON plus its body, so failing cases compare
// error texts as plain strings.
struct Reply {
  bool ok;
  std::string body;  // JSON text, or the error text
};

// Builds a new host, dispatcher and full command set on every call, so only what lies on disk
// carries over between calls; it blocks on the command's future.
Reply call(std::string_view name, const json& args) {
  NullHost host;
  Dispatcher dispatcher(host);
  register_all_commands(dispatcher);
  Answer answer = start_command(dispatcher, name, args).get();
  return {answer.kind == Answer::Kind::Json, answer.body};
}

TEST(SyncSigCommand, AnswersTheSignatureOrThePlainErrorText) {
  const fs::path data = testing::test_data_dir();
  const fs::path root = testing::make_temp_dir("sigroot");
  const json args = {{"root", root.native()}, {"ds", "apps/kvl/library"}};
  // A root with no log folder answers a JSON empty string, not an error.
  EXPECT_EQ(call("tavsync_sig", args).body, "\"\"");

  fs::create_directories(root / "apps/kvl/library/log");
  std::ofstream(root / "apps/kvl/library/log/dev-a.jsonl") << "{}\n";
  const Reply first = call("tavsync_sig", args);
  ASSERT_TRUE(first.ok) << first.body;
  // The signature starts with the log file name and its size in bytes: "{}\n" is 3 bytes, hence
  // ":3:".
  EXPECT_TRUE(json::parse(first.body).get<std::string>().starts_with("dev-a.jsonl:3:"));
  // Unchanged files give the same signature on a second call.
  EXPECT_EQ(call("tavsync_sig", args).body, first.body);

  // The default root lies in the data folder.
  fs::create_directories(data / "tavro-data/apps/kvl/library/log");
  std::ofstream(data / "tavro-data/apps/kvl/library/log/own.jsonl") << "{}\n{}\n";
  // A root of only spaces counts as blank and falls back to the data folder's tavro-data tree,
  // whose 6-byte log shows in the signature.
  const Reply blank_root = call("tavsync_sig", {{"root", "  "}, {"ds", "apps/kvl/library"}});
  EXPECT_TRUE(blank_root.body.starts_with("\"own.jsonl:6:")) << blank_root.body;

  struct Case {
    json args;
    std::string error;
  };
  // Each case must fail with exactly this text: an upper-case dataset, a relative root, and a
  // missing ds key.
  const std::vector<Case> cases = {
      {{{"root", root.native()}, {"ds", "Apps/kvl"}}, "bad dataset: Apps/kvl"},
      {{{"root", "Sync"}, {"ds", "apps"}}, "절대 경로(또는 ~/…)를 입력하세요"},
      {{{"root", root.native()}},
       "invalid args `ds` for command `tavsync_sig`: command tavsync_sig missing required key "
       "ds"},
  };
  for (const auto& c : cases) {
    const Reply reply = call("tavsync_sig", c.args);
    EXPECT_FALSE(reply.ok) << c.args.dump();
    EXPECT_EQ(reply.body, c.error) << c.args.dump();
  }
}

// The page asks for a write and the read after it without waiting between them: the read runs
// after the write on the store's worker and so sees its lines.
TEST(SyncStoreCommands, AReadAskedRightAfterAWriteSeesIt) {
  // Called only for its setup effect; the returned path is dropped.
  testing::test_data_dir();
  const fs::path root = testing::make_temp_dir("orderroot");
  NullHost host;
  // One dispatcher serves all forty commands, so they reach the same store in the order they were
  // started.
  Dispatcher dispatcher(host);
  register_all_commands(dispatcher);
  const json where = {{"root", root.native()}, {"ds", "apps/kvl/library"}};
  std::vector<std::future<Answer>> writes;
  std::vector<std::future<Answer>> reads;
  for (int i = 0; i < 20; ++i) {
    json write = where;
    // Write i sets the title of its own record node-i to i, so the read started after it should
    // see i + 1 records.
    write["ops"] = json::array({{{"r", "node-" + std::to_string(i)}, {"f", "title"}, {"v", i}}});
    writes.push_back(start_command(dispatcher, "tavsync_write", write));
    reads.push_back(start_command(dispatcher, "tavsync_read", where));
  }
  // Results are collected only after every command has started, so the test itself never makes a
  // read wait for its write.
  for (int i = 0; i < 20; ++i) {
    // A write of one op answers "1".
    EXPECT_EQ(writes[i].get().body, "1");
    const Answer read = reads[i].get();
    ASSERT_EQ(read.kind, Answer::Kind::Json) << read.body;
    const json records = json::parse(read.body)["records"];
    // Exactly the writes asked before this read.
    EXPECT_EQ(records.size(), static_cast<std::size_t>(i + 1)) << read.body;
    EXPECT_EQ(records["node-" + std::to_string(i)]["title"], i);
  }
}

}  // namespace
}  // namespace kvl
