// The contents client against the fake GitHub: what is sent, what each reply becomes.
#include "github/github_client.h"

#include <gtest/gtest.h>

#include "github/github_env.h"
#include "support/closed_port.h"

namespace kvl::github {
namespace {

using GitHubClient = GitHubEnv;

// Flattens a file result into one comparable string: on failure "error " plus the command error
// text, otherwise text, sha and the exists flag as 1 or 0, so each case can compare one string.
std::string outcome(const Result<RemoteFile>& r) {
  if (!r) return "error " + command_error_text(r.error());
  return "text=" + r->text + " sha=" + r->sha + " exists=" + (r->exists ? "1" : "0");
}

// Each text goes through both checks. A one-segment name is never a valid path, but a path with
// slashes, spaces or non-ASCII bytes can be. Empty strings, "..", leading, trailing or doubled
// slashes and any ".." inside a segment fail both checks.
TEST(GitHubNames, NameAndPathChecks) {
  struct Case {
    std::string text;
    bool name_ok;
    bool path_ok;
  };
  const std::vector<Case> cases = {
      {"my.org_1-x", true, true},
      {"sync/log/a.jsonl", false, true},
      {"", false, false},
      {"a b", false, true},
      {"a/b", false, true},
      {"caf\xC3\xA9", false, true},
      {".", false, true},
      {"..", false, false},
      {"/a", false, false},
      {"a/", false, false},
      {"a//b", false, false},
      {"a/../b", false, false},
      {"a/b..c.jsonl", false, false},
      {"a\tb", false, true},
  };
  // The text is streamed on failure so that a failing row names its input.
  for (const auto& c : cases) {
    EXPECT_EQ(github_name_ok(c.text), c.name_ok) << c.text;
    EXPECT_EQ(repo_path_ok(c.text), c.path_ok) << c.text;
  }
}

// Each segment between slashes is encoded on its own, so the slashes stay literal. Space and '+'
// are encoded but "~.-_" are not, and a literal '%' becomes "%25" so it cannot be read as an
// escape.
TEST(GitHubNames, PathSegmentsArePercentEncodedOneByOne) {
  struct Case {
    std::string path;
    std::vector<std::string> segments;
  };
  const std::vector<Case> cases = {
      {"sync/log/a.jsonl", {"sync", "log", "a.jsonl"}},
      {"a b+c/~x.-_", {"a%20b%2Bc", "~x.-_"}},
      {"\xED\x95\x9C/%", {"%ED%95%9C", "%25"}},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded_path_segments(c.path), c.segments) << c.path;
}

// The decoder rejects anything but canonical standard base64: missing or misplaced padding, set
// unused bits and symbols outside the alphabet all fail.
TEST(GitHubBase64, StrictReading) {
  struct Case {
    std::string text;
    std::string want;  // the bytes, or the start of the error
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YR==", "error base64: "},  // unused bits set
      {"YQ", "error base64: "},    // padding missing
      {"Y===", "error base64: "},
      {"YQ=a", "error base64: "},
      {"YW!j", "error base64: "},
      {"YW-j", "error base64: "},  // the URL alphabet is another one
  };
  // Only the prefix is compared, because an error message continues past "base64: ". A success
  // must also match in full, so a decode that adds trailing bytes still fails.
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    std::string got = r ? *r : "error " + r.error().message;
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.text;
    if (r) {
      EXPECT_EQ(got, c.want);
    }
  }
  // Round trip through encode and decode covering lengths 0 to 3 (every padding case) plus bytes
  // that are not valid text, including an embedded NUL.
  for (std::string bytes : {"", "a", "ab", "abc", "\xFF\x00\x10 \xC3\xA9\n"}) {
    auto back = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, bytes);
  }
}

// The branch goes into the query and is encoded too, so "feature/x" becomes "feature%2Fx".
TEST_F(GitHubClient, GetSendsTheHeaderSetAndEncodesPathAndBranch) {
  hub.put("o/r", "feature/x", "sync/a b+c/~x.jsonl", "one\n");
  auto file = github_get_file("o", "r", "feature/x", "sync/a b+c/~x.jsonl");
  EXPECT_EQ(outcome(file), "text=one\n sha=" + fakes::git_blob_sha("one\n") + " exists=1");
  ASSERT_EQ(sent(), std::vector<std::string>{
                        "GET /repos/o/r/contents/sync/a%20b%2Bc/~x.jsonl?ref=feature%2Fx"});

  // Only these four headers are picked out, in the order they were sent, so headers added by the
  // HTTP library do not affect the comparison.
  auto request = hub.requests().at(0);
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& [name, value] : request.headers) {
    if (name == "Authorization" || name == "Accept" || name == "X-GitHub-Api-Version" ||
        name == "User-Agent") {
      ours.emplace_back(name, value);
    }
  }
  EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{
                      {"Authorization", std::string("Bearer ") + kTestToken},
                      {"Accept", "application/vnd.github+json"},
                      {"X-GitHub-Api-Version", "2022-11-28"},
                      {"User-Agent", "Kinvale"}}));

  // With an empty branch the query still carries "ref=" with no value. A missing file is not an
  // error: it comes back as exists=0 with empty text and sha.
  hub.clear_requests();
  EXPECT_EQ(outcome(github_get_file("o", "r", "", "x.jsonl")), "text= sha= exists=0");
  EXPECT_EQ(sent(), std::vector<std::string>{"GET /repos/o/r/contents/x.jsonl?ref="});
}

// The big file is 1 MiB plus 10 bytes, which is past the point where the contents reply stops
// carrying the file inline, so it takes a second request.
TEST_F(GitHubClient, GetReplies) {
  const std::string big(1024 * 1024 + 10, 'x');
  hub.put("o/r", "main", "d/line.jsonl", std::string(200, 'a') + "\n\xEA\xB0\x80\n");
  hub.put("o/r", "main", "d/empty.jsonl", "");
  hub.put("o/r", "main", "d/big.jsonl", big);
  hub.put("o/r", "main", "d/sub/x.jsonl", "x");
  struct Case {
    std::string name;
    std::string path;
    std::vector<fakes::Reply> replies;  // scripted in order; none: the fake's tree answers
    std::string want;
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"line-broken base64", "d/line.jsonl", {},
       "text=" + std::string(200, 'a') + "\n\xEA\xB0\x80\n sha=" +
           fakes::git_blob_sha(std::string(200, 'a') + "\n\xEA\xB0\x80\n") + " exists=1",
       1},
      {"empty file, size 0", "d/empty.jsonl", {},
       "text= sha=" + fakes::git_blob_sha("") + " exists=1", 1},
      {"above the inline limit: one raw re-read", "d/big.jsonl", {},
       "text=" + big + " sha=" + fakes::git_blob_sha(big) + " exists=1", 2},
      {"a folder is an array", "d", {}, "text= sha= exists=1", 1},
      {"missing", "d/none.jsonl", {}, "text= sha= exists=0", 1},
      {"empty content, size 3", "q",
       {fakes::Reply::json(200, R"({"content":"","size":3,"sha":"s1"})"),
        fakes::Reply::text(200, "r\xFFw", "application/octet-stream")},
       "text=r\xEF\xBF\xBDw sha=s1 exists=1", 2},
      {"raw re-read answered 404", "q",
       {fakes::Reply::json(200, R"({"content":"","size":3,"sha":"s1"})"),
        fakes::Reply::json(404, R"({"message":"gone"})")},
       "error Not found: GitHub: 저장소/경로를 찾을 수 없음: gone", 2},
      {"size not an integer", "q",
       {fakes::Reply::json(200, R"({"content":"","size":2.5,"sha":7})")}, "text= sha= exists=1",
       1},
      {"size negative", "q", {fakes::Reply::json(200, R"({"size":-1,"sha":"s"})")},
       "text= sha=s exists=1", 1},
      {"whitespace of every kind", "q",
       {fakes::Reply::json(200, "{\"content\":\"Y\\u00a0W\\r\\nJ\\u3000j\\t\",\"sha\":\"s\"}")},
       "text=abc sha=s exists=1", 1},
      {"outside the alphabet", "q", {fakes::Reply::json(200, R"({"content":"YW*j"})")},
       "error base64: invalid symbol 42, offset 2", 1},
      {"not UTF-8", "q", {fakes::Reply::json(200, R"({"content":"Yf8="})")},
       "error utf8: invalid utf-8 sequence starting at byte 1", 1},
      {"not JSON", "q", {fakes::Reply::text(200, "<html>")}, "error network: ", 1},
  };
  // fail_request(i + 1, ...) scripts the (i+1)-th request from now, so the replies are served in
  // order. A case with no replies falls through to the fake's stored tree.
  for (const auto& c : cases) {
    hub.clear_requests();
    for (size_t i = 0; i < c.replies.size(); ++i) {
      hub.fail_request(static_cast<int>(i + 1), c.replies[i].status, c.replies[i].body);
    }
    // The comparison is by prefix because "not JSON" expects only "error network: " and the rest
    // of that message is left open. The request count shows whether a raw re-read happened.
    std::string got = outcome(github_get_file("o", "r", "main", c.path));
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name;
    EXPECT_EQ(sent().size(), c.requests) << c.name;
  }
}

// The re-read asks for the same path and ref. It keeps the JSON Accept value and adds the raw one
// as a second Accept header instead of replacing it.
TEST_F(GitHubClient, RawReReadAddsASecondAcceptHeader) {
  hub.put("o/r", "main", "big.jsonl", std::string(1024 * 1024 + 1, 'b'));
  ASSERT_TRUE(github_get_file("o", "r", "main", "big.jsonl").ok());
  auto requests = hub.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target(), requests[0].target());
  std::vector<std::string> accepts;
  for (const auto& [name, value] : requests[1].headers) {
    if (name == "Accept") accepts.push_back(value);
  }
  EXPECT_EQ(accepts,
            (std::vector<std::string>{"application/vnd.github+json", "application/vnd.github.raw"}));
}

// In the 500 and 502 cases only the first 200 characters of the body are kept. For plain300 that
// is 200 bytes. For korean300, 300 characters of three bytes each, it is 600 bytes, so the cut is
// made by character, not by byte.
TEST_F(GitHubClient, FailedRepliesBecomeErrors) {
  const std::string plain300 = std::string(100, 'p') + std::string(200, 'q');
  std::string korean300;
  for (int i = 0; i < 300; ++i) korean300 += "\xEA\xB0\x80";
  struct Case {
    int status;
    std::string body;
    ErrorKind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {409, R"({"message":"a.jsonl does not match x"})", ErrorKind::Other,
       "CONFLICT: a.jsonl does not match x"},
      {422, R"({"message":"sha wasn't supplied"})", ErrorKind::Other,
       "CONFLICT: sha wasn't supplied"},
      {403, R"({"message":""})", ErrorKind::Other, "GitHub 권한 없음: "},
      {401, R"({"message":"Bad credentials"})", ErrorKind::Other,
       "GitHub 인증 실패(토큰 확인): Bad credentials"},
      {500, plain300, ErrorKind::Other,
       "GitHub HTTP 500 Internal Server Error: " + plain300.substr(0, 200)},
      {502, korean300, ErrorKind::Other, "GitHub HTTP 502 Bad Gateway: " + korean300.substr(0, 600)},
      {599, R"(["message"])", ErrorKind::Other, R"(GitHub HTTP 599 <unknown status code>: ["message"])"},
      {500, R"({"message":7})", ErrorKind::Other, R"(GitHub HTTP 500 Internal Server Error: {"message":7})"},
  };
  // A single scripted failure per case is enough, because the get stops at the first reply.
  for (const auto& c : cases) {
    hub.fail_request(1, c.status, c.body);
    auto r = github_get_file("o", "r", "main", "a.jsonl");
    ASSERT_FALSE(r.ok()) << c.status;
    EXPECT_EQ(r.error().kind, c.kind) << c.status;
    EXPECT_EQ(r.error().message, c.text) << c.status;
  }
  // A 404 on a write is an error, never "absent".
  hub.fail_request(1, 404, R"({"message":"Not Found"})");
  // The put goes to a path that would otherwise be created, so "Not found" here can only come from
  // the scripted 404.
  auto put = github_put_file("o", "r", "main", "a.jsonl", "x", "", "m");
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(command_error_text(put.error()), "Not found: GitHub: 저장소/경로를 찾을 수 없음: Not Found");
}

// The message is sent untrimmed. A "sha" member is added only when the sha is non-empty. The text
// is base64-encoded as a whole, including the leading space and newline.
TEST_F(GitHubClient, PutBodyAndAnswers) {
  struct Case {
    std::string sha;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"", R"({"branch":"main","content":"IGEKYuqwgA==","message":" m "})"},
      {"abc", R"({"branch":"main","content":"IGEKYuqwgA==","message":" m ","sha":"abc"})"},
  };
  for (const auto& c : cases) {
    hub.clear_requests();
    // The scripted 201 carries the new sha under content.sha, and that sha is what the put
    // returns.
    hub.fail_request(1, 201, R"({"content":{"sha":"new1"}})");
    auto r = github_put_file("o", "r", "main", "d/a.jsonl", " a\nb\xEA\xB0\x80", c.sha, " m ");
    ASSERT_TRUE(r.ok()) << c.sha;
    EXPECT_EQ(*r, "new1");
    auto request = hub.requests().at(0);
    EXPECT_EQ(request.method + " " + request.target(), "PUT /repos/o/r/contents/d/a.jsonl");
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.header("Content-Type").value_or(""), "application/json");
  }
  // A successful put whose reply has no string sha (null content, a numeric sha, an array) still
  // succeeds but returns an empty sha instead of failing.
  for (std::string reply : {R"({"content":null})", R"({"content":{"sha":5}})", R"([])"}) {
    hub.fail_request(1, 200, reply);
    auto r = github_put_file("o", "r", "", "a.jsonl", "x", "", "m");
    ASSERT_TRUE(r.ok()) << reply;
    EXPECT_EQ(*r, "") << reply;
  }
}

// The fake enforces the hub's rules. The first put creates the file and returns its git blob sha.
// Replacing it needs the current sha: an empty sha or a wrong sha each get a CONFLICT.
TEST_F(GitHubClient, PutPreconditionsOfTheHub) {
  auto created = github_put_file("o", "r", "main", "d/a.jsonl", "one\n", "", "m");
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(*created, fakes::git_blob_sha("one\n"));

  auto without_sha = github_put_file("o", "r", "main", "d/a.jsonl", "two\n", "", "m");
  ASSERT_FALSE(without_sha.ok());
  EXPECT_EQ(without_sha.error().message.rfind("CONFLICT: ", 0), 0u);

  auto stale = github_put_file("o", "r", "main", "d/a.jsonl", "two\n", "0000", "m");
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().message.rfind("CONFLICT: ", 0), 0u);

  // Only the sha from the create is accepted. The new sha returned by this put is the same one a
  // fresh read reports.
  auto replaced = github_put_file("o", "r", "main", "d/a.jsonl", "two\n", *created, "m");
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(hub.file("o/r", "main", "d/a.jsonl").value_or(""), "two\n");
  EXPECT_EQ(outcome(github_get_file("o", "r", "main", "d/a.jsonl")),
            "text=two\n sha=" + *replaced + " exists=1");
}

// Each name or path fault gives the same text from both get and put, and no request is sent.
TEST_F(GitHubClient, ChecksAndTokenComeBeforeAnyRequest) {
  struct Case {
    std::string owner, repo, path, text;
  };
  const std::vector<Case> cases = {
      {"a/b", "r", "x.jsonl", std::string(kBadRepoPathText)},
      {"o", "..", "x.jsonl", std::string(kBadRepoPathText)},
      {"o", "r", "x/../y", std::string(kBadRepoPathText)},
      {"o", "r", "/x", std::string(kBadRepoPathText)},
  };
  for (const auto& c : cases) {
    auto get = github_get_file(c.owner, c.repo, "main", c.path);
    auto put = github_put_file(c.owner, c.repo, "main", c.path, "t", "", "m");
    ASSERT_FALSE(get.ok());
    ASSERT_FALSE(put.ok());
    EXPECT_EQ(get.error().message, c.text);
    EXPECT_EQ(put.error().message, c.text);
  }
  // A fresh memory backend holds no token, so the lookup fails even though the names are valid.
  set_secret_backend(make_memory_secret_backend());
  auto get = github_get_file("o", "r", "main", "x.jsonl");
  auto put = github_put_file("o", "r", "main", "x.jsonl", "t", "", "m");
  ASSERT_FALSE(get.ok());
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(get.error().message, kMissingTokenText);
  EXPECT_EQ(put.error().message, kMissingTokenText);
  // sent() is still empty after both loops, so neither the name checks nor the token lookup
  // reached the hub.
  EXPECT_TRUE(sent().empty());
}

// Nothing listens on the closed port. Both calls fail at connect time with a "network: " message
// rather than an HTTP status.
TEST_F(GitHubClient, TransportFailureReadsNetwork) {
  set_endpoint_override("github", closed_port_url());
  auto get = github_get_file("o", "r", "main", "x.jsonl");
  ASSERT_FALSE(get.ok());
  EXPECT_EQ(get.error().message.rfind("network: ", 0), 0u) << get.error().message;
  auto put = github_put_file("o", "r", "main", "x.jsonl", "t", "", "m");
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.error().message.rfind("network: ", 0), 0u) << put.error().message;
}

// The fake now expects another token, so it answers 401. The error text carries GitHub's message
// but never the token that was sent.
TEST_F(GitHubClient, TheTokenStaysOutOfErrorTexts) {
  hub.require_token("another");
  auto r = github_get_file("o", "r", "main", "x.jsonl");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "GitHub 인증 실패(토큰 확인): Bad credentials");
  EXPECT_EQ(r.error().message.find(kTestToken), std::string::npos);
}

// The redirect points to the same path on another port. The request still succeeds and the body
// decodes to "a", but the Authorization header reaches only the server that issued the redirect.
TEST_F(GitHubClient, TheTokenNeverFollowsARedirectToAnotherOrigin) {
  fakes::RecordingServer elsewhere;
  elsewhere.get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content(R"({"content":"YQ==","sha":"s"})", "application/json");
  });
  ASSERT_TRUE(elsewhere.start());
  std::string target = elsewhere.url() + "/repos/o/r/contents/x.jsonl?ref=main";
  // Another port is another origin.
  fakes::RecordingServer redirector;
  redirector.get(".*", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", target);
  });
  ASSERT_TRUE(redirector.start());
  set_endpoint_override("github", redirector.url());
  auto file = github_get_file("o", "r", "main", "x.jsonl");
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_EQ(file->text, "a");
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_FALSE(elsewhere.requests()[0].header("Authorization").has_value());
  EXPECT_TRUE(redirector.requests().at(0).header("Authorization").has_value());
}

}  // namespace
}  // namespace kvl::github
