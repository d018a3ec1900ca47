// The repository commands as the page calls them: trimming, texts, what reaches GitHub.
#include "github/repo_commands.h"

#include <gtest/gtest.h>

#include "github/github_env.h"
#include "support/dispatch.h"

namespace kvl::github {
namespace {

// A GitHubEnv with the repository commands registered on a dispatcher. call() runs a command
// through the dispatcher as the page would and waits for its answer.
class RepoCommands : public GitHubEnv {
 protected:
  void SetUp() override {
    GitHubEnv::SetUp();
    register_github_commands(dispatcher);
  }
  // The answer's JSON text, or "error " and its page text.
  std::string call(std::string_view name, const json& args) {
    // Blocks on the command's answer. An error answer is prefixed with "error " so success and
    // failure can be compared as single strings.
    Answer a = start_command(dispatcher, name, args).get();
    return (a.kind == Answer::Kind::Error ? "error " : "") + a.body;
  }
  NullHost host;
  Dispatcher dispatcher{host};
};

// Converts GitHub's repository reply to the page's shape. A member of the wrong type falls back to
// its default (name "", private false, branch "main", canPush false); no type coercion is done. An
// empty string for default_branch is kept, and an array reply gives every default.
TEST(RepoInfoReply, MembersAndTheirDefaults) {
  struct Case {
    std::string reply;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"({"full_name":"a/b","private":true,"default_branch":"dev","permissions":{"push":true}})",
       R"({"fullName":"a/b","private":true,"defaultBranch":"dev","canPush":true})"},
      {R"({})", R"({"fullName":"","private":false,"defaultBranch":"main","canPush":false})"},
      {R"({"default_branch":""})",
       R"({"fullName":"","private":false,"defaultBranch":"","canPush":false})"},
      {R"({"full_name":5,"private":"true","default_branch":null,"permissions":{"push":"true"}})",
       R"({"fullName":"","private":false,"defaultBranch":"main","canPush":false})"},
      {R"({"private":1,"permissions":{"push":1}})",
       R"({"fullName":"","private":false,"defaultBranch":"main","canPush":false})"},
      {R"({"permissions":true})",
       R"({"fullName":"","private":false,"defaultBranch":"main","canPush":false})"},
      {R"([])", R"({"fullName":"","private":false,"defaultBranch":"main","canPush":false})"},
  };
  for (const auto& c : cases) {
    // ordered_json keeps the members in insertion order, so dump() can be compared to a fixed
    // string.
    ordered_json j = repo_info_from_reply(json::parse(c.reply));
    EXPECT_EQ(j.dump(), c.want) << c.reply;
  }
}

TEST_F(RepoCommands, RepoInfoTrimsAndAsksForTheRepository) {
  hub.add_repo("my.org_1-x/notes",
               R"({"full_name":"my.org_1-x/notes","private":false,"default_branch":"main",)"
               R"("permissions":{"push":true,"pull":true}})");
  // Surrounding whitespace on owner and repo is trimmed, including an ideographic space and a
  // newline, before the names are checked and the request is built.
  EXPECT_EQ(call("gh_repo_info", {{"owner", " my.org_1-x\u3000"}, {"repo", "notes\n"}}),
            R"({"fullName":"my.org_1-x/notes","private":false,"defaultBranch":"main","canPush":true})");
  EXPECT_EQ(sent(), std::vector<std::string>{"GET /repos/my.org_1-x/notes"});

  // The fake answers 404 for a repository it does not know. The second call, after the token
  // change, gets the 401 text.
  EXPECT_EQ(call("gh_repo_info", {{"owner", "me"}, {"repo", "unknown"}}),
            "error Not found: GitHub: 저장소/경로를 찾을 수 없음: Not Found");
  hub.require_token("other");
  EXPECT_EQ(call("gh_repo_info", {{"owner", "me"}, {"repo", "notes"}}),
            "error GitHub 인증 실패(토큰 확인): Bad credentials");
}

// The repository check and the file path check give different texts. owner "me/notes" fails the
// name check in every command.
TEST_F(RepoCommands, BadNamesAndAMissingTokenSendNothing) {
  const json file_args = {{"owner", "me/notes"}, {"repo", "notes"}, {"branch", "main"},
                          {"path", "a.jsonl"}};
  json put_args = file_args;
  put_args.update({{"text", "x"}, {"sha", ""}, {"message", "m"}});
  EXPECT_EQ(call("gh_repo_info", {{"owner", "me/notes"}, {"repo", "notes"}}),
            "error owner/repo 형식이 올바르지 않습니다");
  EXPECT_EQ(call("gh_repo_info", {{"owner", "me"}, {"repo", ".."}}),
            "error owner/repo 형식이 올바르지 않습니다");
  EXPECT_EQ(call("gh_get_file", file_args), "error 저장소 경로 형식이 올바르지 않습니다");
  EXPECT_EQ(call("gh_put_file", put_args), "error 저장소 경로 형식이 올바르지 않습니다");

  // With the token gone and the names fixed, all three commands stop at the token lookup with the
  // same page text. The empty sent() shows that none of them reached the hub.
  set_secret_backend(make_memory_secret_backend());
  json good_get = file_args;
  good_get["owner"] = "me";
  json good_put = put_args;
  good_put["owner"] = "me";
  const std::string missing = "error GitHub 토큰이 없습니다 — 설정 ▸ 동기화에서 저장하세요";
  EXPECT_EQ(call("gh_repo_info", {{"owner", "me"}, {"repo", "notes"}}), missing);
  EXPECT_EQ(call("gh_get_file", good_get), missing);
  EXPECT_EQ(call("gh_put_file", good_put), missing);
  EXPECT_TRUE(sent().empty());
}

// Owner, repo, branch, path and sha are trimmed. A branch of only spaces becomes empty, so the
// query carries an empty ref.
TEST_F(RepoCommands, FileCommandsTrimAllButTextAndMessage) {
  hub.put("me/notes", "main", "d/a.jsonl", "one\n");  // an empty ref reads the default branch
  EXPECT_EQ(call("gh_get_file",
                 {{"owner", " me"}, {"repo", "notes "}, {"branch", "  "}, {"path", " d/a.jsonl "}}),
            R"({"text":"one\n","sha":")" + fakes::git_blob_sha("one\n") + R"(","exists":true})");
  EXPECT_EQ(sent(), std::vector<std::string>{"GET /repos/me/notes/contents/d/a.jsonl?ref="});

  hub.clear_requests();
  EXPECT_EQ(call("gh_put_file", {{"owner", "me"},
                                 {"repo", "notes"},
                                 {"branch", " dev "},
                                 {"path", "d/b.jsonl"},
                                 {"text", " x "},
                                 {"sha", "   "},
                                 {"message", " msg "}}),
            "\"" + fakes::git_blob_sha(" x ") + "\"");
  // The sha "   " trims to empty, so the body has no sha member and the put creates the file. The
  // text and the message keep their spaces, and the answer is the new sha as a JSON string.
  auto put = hub.requests().at(0);
  EXPECT_EQ(put.body, R"({"branch":"dev","content":"IHgg","message":" msg "})");
  EXPECT_EQ(hub.file("me/notes", "dev", "d/b.jsonl").value_or("?"), " x ");
}

}  // namespace
}  // namespace kvl::github
