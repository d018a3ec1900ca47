// Streamed chat: one request with the earlier turns, the answer read as server-sent events and
// forwarded piece by piece, and cancellation of a running stream by its id.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/result.h"

namespace kvl::ai {

// Receives one piece of answer ("delta") or reasoning ("reasoning") text.
using ChatEventSink = std::function<void(std::string_view kind, const std::string& text)>;

// Turns the bytes of an event-stream body, in pieces of any size, into chat events. Pure: it
// only buffers the unfinished last line and keeps the texts accumulated so far.
class ChatStreamReader {
 public:
  enum class State { Reading, Done, Failed };

  // Handles every line the piece completes; stops at "[DONE]" or an error event.
  State feed(std::string_view piece, const ChatEventSink& sink);

  State state() const { return state_; }
  const std::string& answer() const { return answer_; }
  const std::string& reasoning() const { return reasoning_; }
  // "LLM: <message>" once an error event arrived.
  const std::string& error() const { return error_; }

 private:
  void handle_line(std::string_view line, const ChatEventSink& sink);

  State state_ = State::Reading;
  std::string buffer_;  // bytes after the last line feed; a split character completes later
  std::string answer_;
  std::string reasoning_;
  std::string error_;
};

// The turns of `history` that are objects with role "user" or "assistant" and a non-empty
// content, as {content, role}; everything else is dropped.
json history_messages(const json& history);

// The whole answer once a stream has ended: the answer text unless blank, else the reasoning
// text unless blank, else NotFound.
Result<std::string> stream_outcome(const ChatStreamReader& reader);

// The page's cancel marks. A stream looks at its mark once per received piece.
void mark_cancelled(uint64_t id);
void unmark_cancelled(uint64_t id);
bool is_marked_cancelled(uint64_t id);

struct StreamRequest {
  uint64_t id = 0;
  std::string base_url;
  std::string key_account;
  std::string model;
  std::string prompt;
  // The page's turns, read in place: caller JSON is never copied.
  const json* history = nullptr;
};

// The body of `ai_chat_stream`: the whole answer, with every piece sent to `sink` on the way.
Result<std::string> stream_chat(const StreamRequest& request, const ChatEventSink& sink);

}  // namespace kvl::ai
