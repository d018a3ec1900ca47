// The four AI commands as the page reaches them, against the fake language-model service.
#include "ai/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "ai/chat_stream.h"
#include "ai/llm_client.h"
#include "fakes/llm/fake_llm.h"
#include "lib/secret_store.h"
#include "support/closed_port.h"
#include "support/dispatch.h"

namespace kvl::ai {
namespace {

// Keeps every channel message in arrival order.
struct ChannelHost : AppHost {
  // Guards messages because the command sends channel messages from its own thread while the test
  // polls sent(), as the cancel test does.
  std::mutex mutex;
  std::vector<std::string> messages;
  void emit_event(std::string_view, const json&) override {}
  // Both numbers are ignored; only the text and its arrival order are kept.
  void channel_message(uint64_t, uint64_t, std::string text) override {
    std::lock_guard lock(mutex);
    messages.push_back(std::move(text));
  }
  void channel_end(uint64_t, uint64_t) override {}
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex);
    return messages;
  }
};

// Lists the recorded header names in their order, minus those the transport adds, so each test
// pins exactly the headers the client chose and their order.
std::vector<std::string> header_names(const fakes::RecordedRequest& r) {
  std::vector<std::string> out;
  for (const auto& [name, value] : r.headers) {
    // Host, length and encoding are the transport's; "Accept: */*" is libcurl's default.
    if (name != "Host" && name != "Accept-Encoding" && name != "Content-Length" &&
        !(name == "Accept" && value == "*/*")) {
      out.push_back(name);
    }
  }
  return out;
}

class AiCommands : public ::testing::Test {
 protected:
  // Clearing the proxy variables and setting NO_PROXY to "*" sends requests straight to the local
  // fake. The in-memory secret backend must be in place before the "aiprov:fake" key is saved. An
  // ASSERT failure here ends the test before its body runs.
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
    ::setenv("NO_PROXY", "*", 1);
    set_secret_backend(make_memory_secret_backend());
    ASSERT_TRUE(save_secret("aiprov:fake", "sk-test-1").ok());
    ASSERT_TRUE(fake.start());
    register_ai_commands(dispatcher);
  }

  Answer call(std::string_view name, const json& args) {
    return start_command(dispatcher, name, args).get();
  }
  // onEvent names channel 7, which the stream test expects back in Answer::channels, paired with
  // the number of messages sent.
  static json stream_args(uint64_t id, const std::string& base, const std::string& account,
                          const std::string& model, const std::string& prompt,
                          json history = json::array()) {
    return {{"id", id},
            {"baseUrl", base},
            {"keyAccount", account},
            {"model", model},
            {"prompt", prompt},
            {"history", std::move(history)},
            {"onEvent", {{"__kvlChannel", 7}}}};
  }
  // The fake's address written so that it holds none of the local-host texts.
  std::string unlisted_base(const std::string& path = "/v1") const {
    return "http://127.1:" + std::to_string(port()) + path;
  }
  // Takes the digits after the last colon of fake.url(), so it relies on that URL ending in its
  // port.
  int port() const { return std::stoi(fake.url().substr(fake.url().rfind(':') + 1)); }

  fakes::FakeLlm fake;
  ChannelHost host;
  Dispatcher dispatcher{host};
};

TEST_F(AiCommands, StreamSendsEveryPieceInOrderBeforeTheWholeAnswer) {
  json history =
      json::parse(R"([{"role":"system","content":"x"},{"role":"assistant","content":"전 답"}])");
  // The model " echo " is trimmed and the system turn is dropped from the history; the body below
  // shows temperature 0.4 and keys in byte order.
  Answer a = call("ai_chat_stream",
                  stream_args(11, fake.base(), "aiprov:fake", " echo ", "하나 둘 셋", history));
  ASSERT_EQ(a.kind, Answer::Kind::Json) << a.body;
  EXPECT_EQ(a.body, R"("하나 둘 셋")");
  auto events = host.sent();
  ASSERT_GE(events.size(), 2u);
  std::string joined;
  for (const auto& e : events) {
    auto parsed = json::parse(e);
    EXPECT_TRUE(e.starts_with(R"({"kind":"delta","text":)")) << e;
    joined += parsed["text"].get<std::string>();
  }
  EXPECT_EQ(joined, "하나 둘 셋");
  // The stream reports channel 7 with a count equal to the number of messages the host received.
  EXPECT_EQ(a.channels, (std::vector<std::pair<uint64_t, uint64_t>>{{7, events.size()}}));

  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/chat/completions");
  // Unlike the one-shot chat, the stream also sends Accept, set to text/event-stream.
  EXPECT_EQ(header_names(sent[0]),
            (std::vector<std::string>{"User-Agent", "Content-Type", "Accept", "HTTP-Referer",
                                      "X-Title", "Authorization"}));
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer sk-test-1");
  EXPECT_EQ(sent[0].header("Accept"), "text/event-stream");
  EXPECT_EQ(
      sent[0].body,
      R"({"messages":[{"content":"전 답","role":"assistant"},{"content":"하나 둘 셋","role":"user"}],)"
      R"("model":"echo","stream":true,"temperature":0.4})");
  EXPECT_EQ(last_route(), "fake-llm/echo");
}

TEST_F(AiCommands, StreamSkipsHistoryEntriesThatAreNotChatTurnsInsteadOfRefusingThem) {
  // Non-objects and turns without a string role or string content are dropped rather than refusing
  // the call, and the one kept turn loses its "extra" key.
  json history = json::parse(R"([7, "text", null, [], {"role":"user"}, {"role":"user","content":3},
                                 {"role":1,"content":"x"}, {"role":"user","content":"앞 질문","extra":1}])");
  Answer a = call("ai_chat_stream", stream_args(13, fake.base(), "aiprov:fake", "echo", "q", history));
  ASSERT_EQ(a.kind, Answer::Kind::Json) << a.body;
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].body,
            R"({"messages":[{"content":"앞 질문","role":"user"},{"content":"q","role":"user"}],)"
            R"("model":"echo","stream":true,"temperature":0.4})");
}

TEST_F(AiCommands, ReasoningArrivesBeforeTheAnswerAndAKeylessAccountSendsNoAuthorization) {
  // An empty key account sends no Authorization header; reasoning pieces go out as kind
  // "reasoning" before the deltas, and only the delta text becomes the answer.
  Answer a = call("ai_chat_stream", stream_args(12, fake.base(), "", "reasoning", "q"));
  EXPECT_EQ(a.body, R"("답은 42")");
  EXPECT_EQ(host.sent(), (std::vector<std::string>{R"({"kind":"reasoning","text":"먼저 "})",
                                                   R"({"kind":"reasoning","text":"생각합니다"})",
                                                   R"({"kind":"delta","text":"답은 "})",
                                                   R"({"kind":"delta","text":"42"})"}));
  EXPECT_FALSE(fake.requests().at(0).header("Authorization"));
}

TEST_F(AiCommands, CancelEndsTheStreamAtItsNextPiece) {
  auto answer = start_command(dispatcher, "ai_chat_stream",
                              stream_args(21, fake.base(), "aiprov:fake", "gated", "q"));
  // The first piece has been handled and the fake holds the second one back.
  // A busy machine may take long to get there; the wait ends as soon as it has.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((fake.waiting_at_gate() == 0 || host.sent().empty()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The fake holds one reply at its gate and one piece has reached the host, so the cancel falls
  // between two pieces.
  ASSERT_EQ(fake.waiting_at_gate(), 1);
  ASSERT_EQ(host.sent().size(), 1u);
  // ai_cancel only sets the mark and answers null. Opening the gate lets the stream reach its next
  // piece, see the mark and end with the cancel text, so only the first piece is ever sent.
  EXPECT_EQ(call("ai_cancel", {{"id", 21}}).body, "null");
  fake.open_gate();
  Answer a = answer.get();
  EXPECT_EQ(a.kind, Answer::Kind::Error);
  EXPECT_EQ(a.body, "취소됨");
  EXPECT_EQ(host.sent(), (std::vector<std::string>{R"({"kind":"delta","text":"before "})"}));
  EXPECT_FALSE(is_marked_cancelled(21));  // the stream took its mark
}

TEST_F(AiCommands, AMarkForAnIdThatNeverStreamedStaysAndStopsALaterStreamWithIt) {
  // A mark set before any stream with that id stays until a stream takes it, and that stream then
  // ends before sending a single piece.
  EXPECT_EQ(call("ai_cancel", {{"id", 31}}).body, "null");
  EXPECT_TRUE(is_marked_cancelled(31));
  Answer a = call("ai_chat_stream", stream_args(31, fake.base(), "", "echo", "abc"));
  EXPECT_EQ(a.body, "취소됨");
  EXPECT_TRUE(host.sent().empty());
  // A single JSON reply never looks at the mark.
  mark_cancelled(32);
  // The "json" model answers with one JSON reply rather than an event stream, and that path leaves
  // mark 32 set. The mark is removed by hand so that it does not reach later tests.
  EXPECT_EQ(call("ai_chat_stream", stream_args(32, fake.base(), "", "json", "q")).body,
            R"("  JSON answer\n")");
  EXPECT_TRUE(is_marked_cancelled(32));
  unmark_cancelled(32);
}

TEST_F(AiCommands, StreamFailuresReachThePageAsText) {
  struct Case {
    std::string model;
    std::string want;
    std::vector<std::string> events;
  };
  // The same id 40 serves every case, and the host's messages are cleared between cases. A failure
  // in mid-stream keeps the pieces sent before it. An HTTP error sends none, and its text carries
  // the status and the service's message.
  const Case cases[] = {
      {"midstream-error",
       "LLM: overloaded",
       {R"({"kind":"delta","text":"하나 "})", R"({"kind":"delta","text":"둘 "})"}},
      {"unauthorized", "LLM HTTP 401 Unauthorized: Invalid API key", {}},
      {"broken", "LLM HTTP 500 Internal Server Error: upstream exploded", {}},
  };
  for (const auto& c : cases) {
    host.messages.clear();
    Answer a = call("ai_chat_stream", stream_args(40, fake.base(), "aiprov:fake", c.model, "q"));
    EXPECT_EQ(a.kind, Answer::Kind::Error) << c.model;
    EXPECT_EQ(a.body, c.want);
    EXPECT_EQ(host.sent(), c.events) << c.model;
  }
}

// A failed stream and a failed one-shot call both leave the note at the last success; a later
// successful stream moves it.
TEST_F(AiCommands, OnlySuccessfulRepliesMoveTheRoutingNote) {
  call("ai_chat_once",
       {{"baseUrl", fake.base()}, {"keyAccount", ""}, {"model", "echo"}, {"prompt", "x"}});
  ASSERT_EQ(last_route(), "fake-llm/echo");
  call("ai_chat_stream", stream_args(41, fake.base(), "", "broken", "q"));
  call("ai_chat_once",
       {{"baseUrl", fake.base()}, {"keyAccount", ""}, {"model", "unauthorized"}, {"prompt", "x"}});
  EXPECT_EQ(last_route(), "fake-llm/echo");
  call("ai_chat_stream", stream_args(42, fake.base(), "", "reasoning", "q"));
  EXPECT_EQ(last_route(), "fake-llm/reasoning");
}

TEST_F(AiCommands, AJsonReplyIsOneDeltaWithTheUntrimmedText) {
  // The stream turns a plain JSON reply into exactly one delta and does not trim it, unlike the
  // one-shot chat.
  Answer a = call("ai_chat_stream", stream_args(50, fake.base(), "", "json", "q"));
  EXPECT_EQ(a.body, R"("  JSON answer\n")");
  EXPECT_EQ(host.sent(),
            (std::vector<std::string>{R"({"kind":"delta","text":"  JSON answer\n"})"}));
}

TEST_F(AiCommands, AMissingKeyStopsTheStreamBeforeAnythingIsSentUnlessTheBaseIsLocal) {
  // With no stored key and a base that does not look local, the stream refuses before any request,
  // and its text ends with the account in brackets.
  Answer a = call("ai_chat_stream", stream_args(60, unlisted_base(), "aiprov:none", "echo", "q"));
  EXPECT_EQ(a.body,
            "API 키가 저장되어 있지 않습니다 — 설정 ▸ AI 프로바이더에서 키를 넣어 주세요 "
            "[aiprov:none]");
  EXPECT_TRUE(fake.requests().empty());

  // A private address in the base's path is enough for the stream to go ahead without a key, and
  // no Authorization header is sent.
  a = call("ai_chat_stream",
           stream_args(61, unlisted_base("/192.168.0.1/v1"), "aiprov:none", "echo", "ok"));
  EXPECT_EQ(a.body, R"("ok")");
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].path, "/192.168.0.1/v1/chat/completions");
  EXPECT_FALSE(fake.requests()[0].header("Authorization"));

  // The one-shot chat has no such rule: it asks without a key.
  fake.clear_requests();
  a = call("ai_chat_once", {{"baseUrl", unlisted_base()},
                            {"keyAccount", "aiprov:none"},
                            {"model", "echo"},
                            {"prompt", "q"}});
  EXPECT_EQ(a.body, R"("q")");
  // The requests were cleared above, so at(0) is this call's request.
  EXPECT_FALSE(fake.requests().at(0).header("Authorization"));
}

TEST_F(AiCommands, AnAccountOutsideTheLanguageModelsIsRefusedBeforeItsSecretIsRead) {
  // A secret saved under an account outside the language-model set must still be refused by all
  // three commands, before any request leaves.
  ASSERT_TRUE(save_secret("github", "ghp_secret").ok());
  for (const char* command : {"ai_chat_stream", "ai_chat_once", "ai_list_models"}) {
    json args = stream_args(70, fake.base(), "github", "echo", "q");
    Answer a = call(command, args);
    EXPECT_EQ(a.body, "unknown key account") << command;
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AiCommands, AKeyWithALineBreakIsRefusedNotSent) {
  // Written straight into the store: saving through the page trims the ends.
  auto backend = secret_backend();
  // The stored key holds a CR LF followed by header text; the call must stop at the key check, so
  // no request is made.
  ASSERT_TRUE(backend->write({"Kinvale", "aiprov:bad"}, "sk\r\nX-Injected: 1").ok());
  Answer a = call(
      "ai_chat_once",
      {{"baseUrl", fake.base()}, {"keyAccount", "aiprov:bad"}, {"model", "echo"}, {"prompt", "q"}});
  EXPECT_EQ(a.body, "invalid characters in aiprov:bad key");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AiCommands, A404MovesOnToTheV1Candidate) {
  // A base ending in "/" without v1 gets two candidates: the plain path answers 404, so the v1
  // path is tried next and answers.
  Answer a = call("ai_chat_stream", stream_args(80, fake.url() + "/", "", "echo", "abc"));
  EXPECT_EQ(a.body, R"("abc")");
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/chat/completions");
  EXPECT_EQ(sent[1].path, "/v1/chat/completions");

  // A base ending in v1 has one candidate only, so its 404 becomes the error text.
  a = call("ai_chat_once", {{"baseUrl", fake.url() + "/nothing/here/v1"},
                            {"keyAccount", ""},
                            {"model", "echo"},
                            {"prompt", "q"}});
  EXPECT_TRUE(a.body.starts_with("LLM HTTP 404 Not Found: ")) << a.body;
}

TEST_F(AiCommands, NoReplyEndsTheCallWithTheNetworkText) {
  for (const char* command : {"ai_chat_stream", "ai_chat_once", "ai_list_models"}) {
    // Nothing answers at the closed_port_url address, so each command fails with text starting
    // "network: ".
    Answer a = call(command, stream_args(95, closed_port_url(), "", "echo", "q"));
    EXPECT_EQ(a.kind, Answer::Kind::Error) << command;
    EXPECT_TRUE(a.body.starts_with("network: ")) << command << ": " << a.body;
  }
}

TEST_F(AiCommands, ModelListAsksWithOnlyTheKeyAndAnswersSortedIds) {
  // fake.url() has no /v1, so /models is tried first and /v1/models second. The list request sends
  // only User-Agent and the key, and the ids come back sorted.
  Answer a = call("ai_list_models", {{"baseUrl", fake.url()}, {"keyAccount", "aiprov:fake"}});
  EXPECT_EQ(a.body, R"(["echo","gated","json","reasoning","slow"])");
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/models");
  EXPECT_EQ(sent[1].path, "/v1/models");
  EXPECT_EQ(header_names(sent[1]), (std::vector<std::string>{"User-Agent", "Authorization"}));
}

TEST_F(AiCommands, OneShotChatTrimsAndFallsBackToReasoning) {
  struct Case {
    std::string model;
    std::string prompt;
    std::string want;
    std::string body;
  };
  // The one-shot chat trims the answer but not the prompt. It uses temperature 0.3 with no stream
  // key and no Accept header, and it leaves "EMPTY" out as a model. It falls back to reasoning
  // text, and an all-blank answer becomes a not-found error.
  const Case cases[] = {
      {"echo", "  OK\n", R"("OK")",
       R"({"messages":[{"content":"  OK\n","role":"user"}],"model":"echo","temperature":0.3})"},
      {"EMPTY", "x", R"("x")", R"({"messages":[{"content":"x","role":"user"}],"temperature":0.3})"},
      {"reasoning", "x", R"("생각 중")", ""},
      {"echo", " ", "Not found: LLM returned an empty response", ""},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    Answer a = call("ai_chat_once", {{"baseUrl", fake.base()},
                                     {"keyAccount", "aiprov:fake"},
                                     {"model", c.model},
                                     {"prompt", c.prompt}});
    EXPECT_EQ(a.body, c.want) << c.model;
    auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(header_names(sent[0]),
              (std::vector<std::string>{"User-Agent", "Content-Type", "HTTP-Referer", "X-Title",
                                        "Authorization"}));
    // An empty expected body means the body is not compared for that case.
    if (!c.body.empty()) {
      EXPECT_EQ(sent[0].body, c.body);
    }
  }
}

// The prompt is a request body: a redirect to another origin is refused, so neither the key
// nor the prompt reaches the other server and its answer is never shown as the service's.
TEST_F(AiCommands, ARedirectToAnotherPortIsRefusedAndLeavesKeyAndPromptBehind) {
  // front answers the chat path with a 307 pointing at the fake on another port. Both commands
  // must refuse to follow it: front records both requests with the key, and the fake records none.
  fakes::RecordingServer front;
  std::string target = fake.base() + "/chat/completions";
  front.post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", target);
  });
  ASSERT_TRUE(front.start());
  const std::string refused =
      "network: refused to follow a redirect of a request with a body to another origin";
  Answer a = call("ai_chat_once", {{"baseUrl", front.url() + "/v1"},
                                   {"keyAccount", "aiprov:fake"},
                                   {"model", "echo"},
                                   {"prompt", "moved"}});
  EXPECT_TRUE(a.body.starts_with(refused)) << a.body;
  a = call("ai_chat_stream", stream_args(85, front.url() + "/v1", "aiprov:fake", "echo", "also"));
  EXPECT_TRUE(a.body.starts_with(refused)) << a.body;
  auto sent = front.requests();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) EXPECT_EQ(r.header("Authorization"), "Bearer sk-test-1");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AiCommands, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  // A missing prompt, a negative id and a non-string key account are each refused with text naming
  // the argument and the command, and nothing reaches the fake.
  json args = stream_args(90, fake.base(), "", "echo", "q");
  args.erase("prompt");
  Answer a = call("ai_chat_stream", args);
  EXPECT_TRUE(a.body.starts_with("invalid args `prompt` for command `ai_chat_stream`: ")) << a.body;
  a = call("ai_cancel", {{"id", -1}});
  EXPECT_TRUE(a.body.starts_with("invalid args `id` for command `ai_cancel`: ")) << a.body;
  a = call("ai_list_models", {{"baseUrl", fake.base()}, {"keyAccount", 5}});
  EXPECT_TRUE(a.body.starts_with("invalid args `keyAccount` for command `ai_list_models`: "))
      << a.body;
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace kvl::ai
