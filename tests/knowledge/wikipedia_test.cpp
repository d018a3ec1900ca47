// fetch_knowledge against the fake Wikipedia: the request, the retries, the choice, the errors.
#include <gtest/gtest.h>

#include "fakes/facts/fake_facts.h"
#include "knowledge/commands.h"
#include "knowledge/knowledge.h"
#include "lib/endpoints.h"
#include "support/dispatch.h"

namespace kvl::knowledge {
namespace {

// search_target builds the exact query the fetch must send for a percent-encoded term. Replies are
// scripted for that target, so a change in the parameters or their order leaves the fetch
// unanswered.
const std::string kSearch =
    "/wiki-en/w/api.php?action=query&format=json&prop=extracts%7Cinfo&inprop=url&exintro=1"
    "&explaintext=1&redirects=1&generator=search&gsrsearch=";

std::string search_target(const std::string& encoded) {
  return kSearch + encoded + "&gsrlimit=6";
}

fakes::Reply json_reply(std::string body, int status = 200) {
  return fakes::Reply::json(status, std::move(body));
}

class Knowledge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    fake.point_endpoints();
  }
  void TearDown() override { clear_endpoint_overrides(); }

  // The wait callback only records the seconds and returns, so the retry tests finish at once and
  // can check each requested wait.
  Result<KnowledgeResult> ask(std::string query, std::string provider,
                              std::optional<std::string> kind = std::nullopt,
                              std::optional<std::string> must = std::nullopt) {
    return fetch_knowledge(query, provider, kind, must,
                           [this](std::chrono::seconds s) { waits.push_back(s.count()); });
  }

  fakes::FakeFacts fake;
  std::vector<long> waits;
};

// A plain non-negative integer, with blanks, tabs or a leading "+" around it, is clamped into
// 1..4: "0" gives 1 and "10" gives 4. Anything else gives 2, including absent or blank values,
// negatives, fractions, dates, numbers too long to fit and a stray control byte.
TEST(RetryAfter, WaitsBetweenOneAndFourSeconds) {
  struct Case {
    const char* header;  // nullptr: absent
    int want;
  };
  const std::vector<Case> cases = {
      {nullptr, 2}, {"", 2},    {"  ", 2},    {"0", 1},  {"1", 1},
      {"3", 3},     {"10", 4},  {"+3", 3},    {" 2 ", 2}, {"-1", 2},
      {"+", 2},     {"1.5", 2}, {"Wed, 21 Oct 2026 07:28:00 GMT", 2},
      {"99999999999999999999999", 2}, {"2\x01", 2}, {"\t3\t", 3}};
  for (const auto& c : cases) {
    std::string h = c.header ? c.header : "";
    EXPECT_EQ(retry_after_seconds(c.header ? &h : nullptr), c.want) << (c.header ? c.header : "-");
  }
}

// Each refusal comes before any request, as the empty request log shows. Provider names are
// matched case-sensitively, and namu refuses the song and album kinds.
TEST_F(Knowledge, RefusesBeforeAnyRequest) {
  struct Case {
    std::string query, provider;
    std::optional<std::string> kind;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"   ", "nowhere", std::nullopt, "Not found: empty query"},
      {"X", "Namu", std::nullopt, "unknown knowledge provider: Namu"},
      {"X", "wikipedia-KO", std::nullopt, "unknown knowledge provider: wikipedia-KO"},
      {"X", "namu", "song", "Not found: namu: artist pages only"},
      {"X", "namu", "album", "Not found: namu: artist pages only"},
  };
  for (const auto& c : cases) {
    auto r = ask(c.query, c.provider, c.kind);
    ASSERT_FALSE(r.ok()) << c.provider;
    EXPECT_EQ(command_error_text(r.error()), c.error);
  }
  EXPECT_TRUE(fake.requests().empty());
}

// The blank-padded query is trimmed and sent as UTF-8 percent escapes. The "(album)" page has the
// better index but loses to the band page. The band page's fullurl becomes sourceUrl, and its
// extract splits into two paragraphs at the newline. The JSON form keeps source, sourceUrl, title
// and paras in that order.
TEST_F(Knowledge, SendsTheSearchWithItsOwnAgentAndAnswersTheChosenPage) {
  fake.script(search_target("Bj%C3%B6rk%20%26%20Co"),
              {json_reply(R"J({"query":{"pages":{
                  "10":{"title":"Björk & Co (album)","index":1,"extract":"An album."},
                  "9":{"title":"Björk & Co","index":2,"fullurl":"https://en.example/B",
                       "extract":"Björk & Co is a band.\nSecond paragraph here."}}}})J")});
  auto r = ask(" Björk & Co ", "wikipedia-en");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->title, "Björk & Co");
  EXPECT_EQ(r->sourceUrl, "https://en.example/B");
  EXPECT_EQ(r->paras, (std::vector<std::string>{"Björk & Co is a band.", "Second paragraph here."}));
  ordered_json j = *r;
  EXPECT_EQ(j.dump(), R"({"source":"wikipedia-en","sourceUrl":"https://en.example/B","title":"Björk & Co","paras":["Björk & Co is a band.","Second paragraph here."]})");
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("User-Agent"), "KVL-Kinvale/0.6.12 (desktop app; song facts panel)");
}

// Retry-After 10 is clamped to a wait of 4, and 0 is raised to 1. The third 429 is not retried, so
// three requests and two waits end in the status error.
TEST_F(Knowledge, ThreeTooManyRequestsWaitTwiceThenFail) {
  fakes::Reply busy{.status = 429,
                    .body = "slow down",
                    .content_type = "text/plain",
                    .headers = {{"Retry-After", "10"}}};
  fakes::Reply busy_now = busy;
  busy_now.body = "";
  busy_now.headers = {{"Retry-After", "0"}};
  fake.script(search_target("X"), {busy, busy_now, busy});
  auto r = ask("X", "wikipedia-en");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(command_error_text(r.error()), "Not found: wikipedia http 429");
  EXPECT_EQ(waits, (std::vector<long>{4, 1}));
  EXPECT_EQ(fake.requests().size(), 3u);
}

// A body without query.pages as an object gives no match, a body that is not JSON gives a decode
// error, and a 503 gives its code. With kind any, the page with the lowest index is taken even
// when its extract is empty. A song needs a title matching "Tide" and a song score, which a band
// page lacks.
TEST_F(Knowledge, AnswerShapesAndKinds) {
  struct Case {
    std::string body;
    int status;
    std::optional<std::string> kind;
    std::string result;  // title, or the error text
  };
  const std::string two_hits =
      R"({"query":{"pages":{"1":{"title":"Long","index":2,"extract":"A long extract with text."},
                             "2":{"title":"First","index":1,"extract":""}}}})";
  const std::vector<Case> cases = {
      {R"({"batchcomplete":""})", 200, std::nullopt, "Not found: no match"},
      {R"({"query":{"pages":[]}})", 200, std::nullopt, "Not found: no match"},
      {"[1,2]", 200, std::nullopt, "Not found: no match"},
      {"<html>", 200, std::nullopt, "network: error decoding response body"},
      {"{}", 503, std::nullopt, "Not found: wikipedia http 503"},
      // Kind any takes the lowest index even with an empty extract: no fallback.
      {two_hits, 200, "any", "Not found: no article found"},
      {R"({"query":{"pages":{"1":{"title":"NoUrl","extract":"Some text."}}}})", 200, "any", "NoUrl"},
      {R"({"query":{"pages":{"1":{"title":"Tide","extract":"Tide is a band."}}}})", 200, "song",
       "Not found: no match"},
  };
  for (const auto& c : cases) {
    fake.script(search_target("Q"), {json_reply(c.body, c.status)});
    auto r = ask("Q", "wikipedia-en", c.kind, "Tide");
    std::string got = r.ok() ? r->title : command_error_text(r.error());
    EXPECT_EQ(got, c.result) << c.body;
    if (r.ok()) {
      // None of the successful bodies carries fullurl, so sourceUrl stays empty.
      EXPECT_EQ(r->sourceUrl, "");
    }
  }
}

// Through the dispatcher, a null kind reads as absent and the answer body is the same JSON as from
// the direct call. A missing provider fails the argument check before the handler runs.
TEST_F(Knowledge, ThroughTheDispatcherTheKoreanWikipedia) {
  NullHost host;
  Dispatcher dispatcher{host};
  register_knowledge_commands(dispatcher);
  fake.script("/wiki-ko/w/api.php?action=query&format=json&prop=extracts%7Cinfo&inprop=url"
              "&exintro=1&explaintext=1&redirects=1&generator=search&gsrsearch=%EA%B0%80%EC%88%98"
              "&gsrlimit=6",
              {json_reply(R"({"query":{"pages":{"5":{"title":"가수","index":1,"fullurl":"u",)"
                          R"("extract":"가수는 노래하는 사람이다."}}}})")});
  auto answer = start_command(dispatcher, "fetch_knowledge",
                              {{"query", "가수"}, {"provider", "wikipedia-ko"}, {"kind", nullptr}})
                    .get();
  EXPECT_EQ(answer.kind, Answer::Kind::Json);
  EXPECT_EQ(answer.body,
            R"({"source":"wikipedia-ko","sourceUrl":"u","title":"가수","paras":["가수는 노래하는 사람이다."]})");
  auto missing = start_command(dispatcher, "fetch_knowledge", {{"query", "x"}}).get();
  EXPECT_EQ(missing.kind, Answer::Kind::Error);
  EXPECT_NE(missing.body.find("invalid args `provider` for command `fetch_knowledge`"),
            std::string::npos);
}

}  // namespace
}  // namespace kvl::knowledge
