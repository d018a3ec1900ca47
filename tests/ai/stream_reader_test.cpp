// The event-stream reader, fed each body whole, one byte at a time and split at every byte:
// the events and the outcome must not depend on where the pieces were cut.
#include <gtest/gtest.h>

#include "ai/chat_stream.h"

namespace kvl::ai {
namespace {

using State = ChatStreamReader::State;

// Records each sink call as "kind:text" beside the reader's final state and texts, so one
// defaulted == compares everything a case expects.
struct Outcome {
  std::vector<std::string> events;  // "kind:text"
  State state;
  std::string answer;
  std::string reasoning;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

// Lets gtest print an Outcome when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "state " << static_cast<int>(o.state) << " answer [" << o.answer << "] reasoning ["
     << o.reasoning << "] error [" << o.error << "] events";
  for (const auto& e : o.events) os << " [" << e << "]";
  return os;
}

// Feeds the body in pieces ending at each cut, then the rest, so the cuts must rise. Body "abcd"
// with cuts {1, 3} gives the pieces "a", "bc" and "d", and empty cuts feed the body whole.
Outcome read_in_pieces(std::string_view body, const std::vector<size_t>& cuts) {
  ChatStreamReader reader;
  Outcome out;
  auto sink = [&](std::string_view kind, const std::string& text) {
    out.events.push_back(std::string(kind) + ":" + text);
  };
  size_t start = 0;
  for (size_t cut : cuts) {
    reader.feed(body.substr(start, cut - start), sink);
    start = cut;
  }
  reader.feed(body.substr(start), sink);
  out.state = reader.state();
  out.answer = reader.answer();
  out.reasoning = reader.reasoning();
  out.error = reader.error();
  return out;
}

// The text goes in without JSON escaping, so a caller passes text already valid inside a JSON
// string, such as "\\n" for a line feed.
std::string delta(std::string_view field, std::string_view text) {
  return R"(data: {"choices":[{"delta":{")" + std::string(field) + R"(":")" + std::string(text) +
         "\"}}]}\n";
}

struct Case {
  std::string name;
  std::string body;
  Outcome want;
};

const std::vector<Case>& cases() {
  // Only lines starting exactly with "data:" count, with or without a space after it. A line is
  // handled only at its line feed, so a cut last line leaves the state at Reading. [DONE] gives
  // Done, an error event gives Failed, and both ignore any later lines.
  static const std::vector<Case> all = {
      {"with and without a blank after data:",
       delta("content", "a") + R"(data:{"choices":[{"delta":{"content":"b"}}]})"
                               "\n",
       {{"delta:a", "delta:b"}, State::Reading, "ab", "", ""}},
      {"other fields, comments and near misses are skipped",
       "event: message\nid: 3\n: keep-alive\n\nData: "
       "{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n"
       "data :{\"choices\":[{\"delta\":{\"content\":\"y\"}}]}\ndata\ndata:\n" +
           delta("content", "z"),
       {{"delta:z"}, State::Reading, "z", "", ""}},
      {"CR LF line ends",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\ndata: [DONE]\r\n",
       {{"delta:a"}, State::Done, "a", "", ""}},
      {"a Korean character keeps its bytes across pieces",
       delta("content", "한국어") + delta("content", "가사"),
       {{"delta:한국어", "delta:가사"}, State::Reading, "한국어가사", "", ""}},
      {"invalid bytes become U+FFFD",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF"
       "b\"}}]}\n",
       {{"delta:a\xEF\xBF\xBD"
         "b"},
        State::Reading,
        "a\xEF\xBF\xBD"
        "b",
        "",
        ""}},
      {"[DONE] ends reading; later lines in the same piece are ignored",
       delta("content", "a") + "data: [DONE]\n" + delta("content", "late"),
       {{"delta:a"}, State::Done, "a", "", ""}},
      {"a last line without a line feed is never handled",
       delta("content", "a") + R"(data: {"choices":[{"delta":{"content":"cut"}}]})",
       {{"delta:a"}, State::Reading, "a", "", ""}},
      {"reasoning goes before the answer of the same chunk",
       R"(data: {"choices":[{"delta":{"content":"a","reasoning_content":"r"}}]})"
       "\n",
       {{"reasoning:r", "delta:a"}, State::Reading, "a", "r", ""}},
      {"an error event after deltas",
       delta("content", "x") + delta("content", "y") +
           R"(data: {"error":{"message":"overloaded"}})"
           "\n" +
           delta("content", "after"),
       {{"delta:x", "delta:y"}, State::Failed, "xy", "", "LLM: overloaded"}},
      {"an error member of any other shape",
       "data: {\"error\":null}\n",
       {{}, State::Failed, "", "", "LLM: stream error"}},
      {"text that is not JSON is skipped",
       "data: keep-alive\ndata: {\"choices\":\n" + delta("content", "ok"),
       {{"delta:ok"}, State::Reading, "ok", "", ""}},
      {"escaped text arrives decoded",
       R"(data: {"choices":[{"delta":{"content":"a\n\"b\"\u0001"}}]})"
       "\n",
       {{"delta:a\n\"b\"\x01"}, State::Reading, "a\n\"b\"\x01", "", ""}},
  };
  return all;
}

// Each case is read whole, then one byte per piece, then cut once at every offset; ASSERT stops at
// the first offset that differs.
TEST(ChatStreamReader, WholeOneByteAndEverySplitGiveTheSameResult) {
  for (const auto& c : cases()) {
    EXPECT_EQ(read_in_pieces(c.body, {}), c.want) << c.name;
    std::vector<size_t> every_byte;
    for (size_t i = 1; i < c.body.size(); ++i) every_byte.push_back(i);
    EXPECT_EQ(read_in_pieces(c.body, every_byte), c.want) << c.name << " (1 byte)";
    for (size_t cut = 1; cut < c.body.size(); ++cut) {
      ASSERT_EQ(read_in_pieces(c.body, {cut}), c.want) << c.name << " (cut at " << cut << ")";
    }
  }
}

TEST(ChatStreamReader, TheOutcomeFallsBackToReasoningThenToNotFound) {
  struct Case {
    std::string body;
    Result<std::string> want;
  };
  // A non-blank answer comes back untrimmed; a blank one falls back to the reasoning, then to
  // not_found. The escaped "\\n" decodes to a line feed, so two blank deltas still count as empty.
  const Case outcomes[] = {
      {delta("content", " a ") + delta("reasoning", "r"), std::string(" a ")},
      {delta("reasoning", "only thinking"), std::string("only thinking")},
      {delta("content", "  ") + delta("content", "\\n"),
       CommandError::not_found("LLM returned an empty response")},
      {"", CommandError::not_found("LLM returned an empty response")},
  };
  // Each case gets a fresh reader, fed the body in one piece, and its events are discarded.
  for (const auto& c : outcomes) {
    ChatStreamReader reader;
    reader.feed(c.body, [](std::string_view, const std::string&) {});
    auto got = stream_outcome(reader);
    ASSERT_EQ(got.ok(), c.want.ok()) << c.body;
    if (got.ok()) {
      EXPECT_EQ(got.value(), c.want.value());
    } else {
      EXPECT_EQ(got.error(), c.want.error());
    }
  }
}

}  // namespace
}  // namespace kvl::ai
