// The store's commands as the page calls them, through the dispatcher.
#include <gtest/gtest.h>

#include "commands/sync_commands.h"
#include "store/test_data_dir.h"
#include "support/dispatch.h"
#include "tavro-sync/device_log.h"
#include "sync/dataset_fixtures.h"

namespace kvl {
namespace {

namespace fs = std::filesystem;
using sync::testing::read_file;
using sync::testing::write_file;

class SyncCommands : public ::testing::Test {
 protected:
  SyncCommands() {
    (void)kvl::testing::test_data_dir();
    register_sync_commands(dispatcher_);
  }
  Answer call(std::string_view name, const json& args) {
    return start_command(dispatcher_, name, args).get();
  }
  json write_args(json ops) const {
    return {{"root", root_.string()}, {"ds", "apps/kvl/library"}, {"ops", std::move(ops)}};
  }

  NullHost host_;
  Dispatcher dispatcher_{host_};
  fs::path root_ = kvl::testing::make_temp_dir("sync-commands");
};

// Each malformed `ops` value is refused with the reader's own message behind a prefix naming the
// argument and the command. The closing check shows that a refused write creates nothing under the
// root, not even the `apps` folder.
TEST_F(SyncCommands, WriteRefusesMalformedOperationsWithTheReadersMessage) {
  struct Case {
    const char* ops;
    const char* message;
  };
  // The cases cover: `ops` that is not a sequence; elements that are neither object nor array;
  // objects missing `r` or `v`, or holding a non-string `r` or `f`; and arrays of the wrong length
  // or element type. The last case shows that a valid first element does not save the batch from a
  // bad second one.
  const Case cases[] = {
      {R"({"r":"a"})", "invalid type: map, expected a sequence"},
      {"[5]", "invalid type: integer `5`, expected struct OpIn"},
      {R"(["a"])", "invalid type: string \"a\", expected struct OpIn"},
      {R"([{"r":"a","f":"x"}])", "missing field `v`"},
      {R"([{"v":1}])", "missing field `r`"},
      {R"([{"f":5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"r":"a","f":5,"v":1}])", "invalid type: integer `5`, expected a string"},
      {R"([{"r":5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"r":true,"f":1.5}])", "invalid type: floating point `1.5`, expected a string"},
      {R"([["a","x"]])", "invalid length 2, expected struct OpIn with 3 elements"},
      {R"([["a","x",1,2]])", "invalid length 4, expected fewer elements in array"},
      {R"([[5,"x"]])", "invalid type: integer `5`, expected a string"},
      {R"([["a",5,1]])", "invalid type: integer `5`, expected a string"},
      {R"([[]])", "invalid length 0, expected struct OpIn with 3 elements"},
      {R"([{"r":"a","v":1},["a","x"]])", "invalid length 2, expected struct OpIn with 3 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ops);
    Answer answer = call("tavsync_write", write_args(json::parse(c.ops)));
    EXPECT_EQ(answer.kind, Answer::Kind::Error);
    EXPECT_EQ(answer.body, std::string("invalid args `ops` for command `tavsync_write`: ") + c.message);
  }
  EXPECT_FALSE(fs::exists(root_ / "apps"));
}

// Five ops go in, mixing object and array forms. In the merged view, records `a` and `c` are gone
// after ops whose `f` is null, whatever their `v`. Only `b` remains, its nested value kept as
// written.
TEST_F(SyncCommands, WriteTakesObjectsAndArraysAndReadAnswersTheMergedView) {
  Answer written = call("tavsync_write",
                        write_args(json::parse(R"([{"r":"a","f":"x","v":1,"t":"ignored"},
                                                    ["b","y",{"k":[1.5]}], ["c",null,7],
                                                    {"r":"a","f":null,"v":3}, ["d","",1]])")));
  ASSERT_EQ(written.kind, Answer::Kind::Json) << written.body;
  // The answer is 4 for five ops: `["d","",1]`, with an empty field name, is not counted and
  // leaves no `d` in the view.
  EXPECT_EQ(written.body, "4");

  Answer read = call("tavsync_read", {{"root", root_.string()}, {"ds", "apps/kvl/library"}});
  ASSERT_EQ(read.kind, Answer::Kind::Json) << read.body;
  json answer = json::parse(read.body);
  EXPECT_EQ(answer["records"].dump(), R"({"b":{"y":{"k":[1.5]}}})");
  EXPECT_EQ(answer["own"], true);
  // The device id comes from the store. The single file listed is this device's own log, named
  // after that id.
  std::string dev = answer["dev"];
  EXPECT_EQ(answer["files"], json::array({dev + ".jsonl"}));
  EXPECT_EQ(answer["dir"], (root_ / "apps/kvl/library").string());
  // Members in their fixed order.
  EXPECT_TRUE(read.body.starts_with(R"({"records":)"));
  EXPECT_NE(read.body.find(R"(,"bad":0,"files":[)"), std::string::npos);
  // The body ends with `sig`, then an empty `prev` and a `devices` list holding only this device.
  EXPECT_TRUE(read.body.ends_with("\"sig\":" + json(answer["sig"]).dump() + ",\"prev\":[],\"devices\":[\"" + dev + "\"]}"));

  std::string log = read_file(root_ / "apps/kvl/library/log" / (dev + ".jsonl"));
  // A new log opens with a header line whose `ds` is `kvl.library`, not the slash path that was
  // requested.
  EXPECT_TRUE(log.starts_with(R"({"tavro":"log","v":1,"ds":"kvl.library","dev":")" + dev + "\"}\n"));
  EXPECT_EQ(sync::parse_log(log).records.size(), 4u);
}

// The request reader bounds depth; past it, the write path must never copy or recurse.
TEST_F(SyncCommands, WriteMovesValuesThroughWithoutRecursing) {
  // The 100,000 levels are built in a loop, each array moved into the next, so building the value
  // never recurses.
  json deep = json::array();
  for (int i = 0; i < 100'000; ++i) {
    json outer = json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  json op = json::array();
  op.push_back("a");
  op.push_back("x");
  op.push_back(std::move(deep));
  json args = write_args(json::array());
  args["ops"].push_back(std::move(op));
  // This test goes through `invoke` with moved arguments rather than through `call`, which takes
  // `const json&`. That way the deep value reaches the command without a copy at this step.
  auto responder = std::make_shared<PromiseResponder>();
  auto answer = responder->promise.get_future();
  ASSERT_TRUE(dispatcher_.invoke("tavsync_write", std::move(args), responder));
  EXPECT_EQ(answer.get().body, "1");
}

// Errors come back as bare text. A relative root gets the localized message, a bad dataset echoes
// its name, and a missing key names both the key and the command.
TEST_F(SyncCommands, ErrorsArePlainTexts) {
  struct Case {
    const char* name;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"tavsync_read", {{"root", "relative/path"}, {"ds", "apps/kvl/library"}},
       "절대 경로(또는 ~/…)를 입력하세요"},
      {"tavsync_read", {{"root", root_.string()}, {"ds", "apps/"}}, "bad dataset: apps/"},
      {"tavsync_write", {{"root", "relative"}, {"ds", "x"}, {"ops", json::array()}},
       "절대 경로(또는 ~/…)를 입력하세요"},
      {"tavsync_write",
       {{"root", root_.string()}, {"ds", "A"}, {"ops", json::parse(R"([["a","x",1]])")}},
       "bad dataset: A"},
      {"tavsync_adopt", {{"from", root_.string()}, {"to", "rel"}, {"ds", "apps/kvl/library"}},
       "절대 경로(또는 ~/…)를 입력하세요"},
      {"tavsync_adopt", {{"from", root_.string()}, {"ds", "apps/kvl/library"}},
       "invalid args `to` for command `tavsync_adopt`: command tavsync_adopt missing required key to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Answer answer = call(c.name, c.args);
    EXPECT_EQ(answer.kind, Answer::Kind::Error);
    EXPECT_EQ(answer.body, c.error);
  }
  // An empty `ops` list answers 0 even though the dataset name is invalid: with nothing to write,
  // the name is not checked.
  Answer empty = call("tavsync_write", {{"root", root_.string()}, {"ds", "Not Valid"}, {"ops", json::array()}});
  EXPECT_EQ(empty.body, "0");
}

// Only the old root holds `other.jsonl`. Adopt copies it into the new root, given with a trailing
// slash, and answers 1 for the single file copied.
TEST_F(SyncCommands, AdoptCarriesLogsToTheNewRoot) {
  fs::path to = kvl::testing::make_temp_dir("sync-commands-to");
  write_file(root_ / "apps/kvl/library/log/other.jsonl", "x\n");
  Answer adopted =
      call("tavsync_adopt", {{"from", root_.string()}, {"to", to.string() + "/"}, {"ds", "apps/kvl/library"}});
  ASSERT_EQ(adopted.kind, Answer::Kind::Json) << adopted.body;
  EXPECT_EQ(adopted.body, "1");
  EXPECT_EQ(read_file(to / "apps/kvl/library/log/other.jsonl"), "x\n");
  // The same root spelled with a trailing `//` counts as the same folder, so adopt answers 0.
  Answer same = call("tavsync_adopt",
                     {{"from", root_.string()}, {"to", root_.string() + "//"}, {"ds", "apps/kvl/library"}});
  EXPECT_EQ(same.body, "0");
}

}  // namespace
}  // namespace kvl
