/*
 * Streams one chat answer: stream_chat builds the body from the page's earlier turns plus the
 * prompt and sends it through try_candidates. When an accepted reply is an event stream, its
 * pieces go to a ChatStreamReader, which forwards each answer or reasoning text to the sink. A
 * reply that is not streamed is collected whole and read as one JSON answer instead. Cancellation
 * uses a set of ids behind one mutex: the page marks an id, and the running stream takes the mark
 * on its next received piece and stops.
 */
#include "ai/chat_stream.h"

#include <mutex>
#include <optional>
#include <set>

#include "ai/chat_once.h"
#include "ai/llm_client.h"
#include "lib/secret_store.h"
#include "lib/text.h"
#include "lib/unicode_trim.h"

namespace kvl::ai {
namespace {

std::mutex g_cancel_mutex;
// A function-local static, so the set exists before first use; every access goes through
// g_cancel_mutex.
std::set<uint64_t>& cancelled_chats() {
  static std::set<uint64_t> ids;
  return ids;
}

// Takes the mark when it is set, so one cancel ends one stream.
bool take_cancel_mark(uint64_t id) {
  std::lock_guard lock(g_cancel_mutex);
  return cancelled_chats().erase(id) > 0;
}

bool is_event_stream(const http::Response& head) {
  auto type = head.header("Content-Type");
  if (!type) return false;
  for (unsigned char c : *type) {
    // A header value with control or non-ASCII bytes counts as not an event stream, so that body
    // is collected and parsed as plain JSON instead.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return type->find("event-stream") != std::string::npos;
}

// Local servers may run without a key; everything else needs the one the account names.
bool local_base(std::string_view base) {
  // The match is a substring test anywhere in the address, so any base containing one of these
  // texts counts as local.
  for (std::string_view host : {"localhost", "127.0.0.1", "192.168."}) {
    if (base.find(host) != std::string_view::npos) return true;
  }
  return false;
}

std::string error_event_text(const json& event) {
  const json& error = event.at("error");
  if (error.is_object()) {
    if (auto m = error.find("message"); m != error.end() && m->is_string()) {
      return "LLM: " + m->get<std::string>();
    }
  }
  return "LLM: stream error";
}

}  // namespace

ChatStreamReader::State ChatStreamReader::feed(std::string_view piece, const ChatEventSink& sink) {
  if (state_ != State::Reading) return state_;
  size_t newline = piece.find('\n');
  if (newline == std::string_view::npos) {
    buffer_.append(piece);
    return state_;
  }
  // The first completed line is the buffered rest of earlier pieces plus this piece up to its line
  // feed: with buffer "da" and piece "ta: a\nda", the line "data: a" is handled and "da" is
  // buffered again.
  buffer_.append(piece.substr(0, newline));
  std::string first = std::move(buffer_);
  buffer_.clear();
  handle_line(first, sink);
  size_t start = newline + 1;
  // Lines that follow an end mark or error event in the same piece are not handled, and the buffer
  // is left as it was.
  while (state_ == State::Reading) {
    newline = piece.find('\n', start);
    if (newline == std::string_view::npos) {
      buffer_.assign(piece.substr(start));
      break;
    }
    handle_line(piece.substr(start, newline - start), sink);
    start = newline + 1;
  }
  return state_;
}

void ChatStreamReader::handle_line(std::string_view line, const ChatEventSink& sink) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Only `data:` lines carry events; event names, ids, comments and blank separator lines are
  // skipped.
  if (line.size() < 5 || !line.starts_with("data:")) return;
  std::string_view raw = line.substr(5);
  // A line feed never sits inside a UTF-8 sequence, so decoding line by line is the same as
  // decoding the whole body.
  std::string decoded;
  if (!is_valid_utf8(raw)) {
    decoded = utf8_lossy(raw);
    raw = decoded;
  }
  // Trimming lets both "data: [DONE]" and "data:[DONE]" end the stream.
  std::string_view payload = trim_unicode_space(raw);
  if (payload == "[DONE]") {
    state_ = State::Done;
    return;
  }
  auto event = parse_json(payload);
  // A payload that is not JSON is skipped and does not end the stream.
  if (!event) return;
  if (event->is_object() && event->contains("error")) {
    error_ = error_event_text(*event);
    state_ = State::Failed;
    return;
  }
  ReplyText text = reply_text(first_choice(*event));
  if (!text.reasoning.empty()) {
    reasoning_ += text.reasoning;
    sink("reasoning", text.reasoning);
  }
  if (!text.content.empty()) {
    answer_ += text.content;
    sink("delta", text.content);
  }
}

json history_messages(const json& history) {
  json out = json::array();
  if (!history.is_array()) return out;
  for (const json& turn : history) {
    if (!turn.is_object()) continue;
    auto role = turn.find("role");
    auto content = turn.find("content");
    if (role == turn.end() || !role->is_string() || content == turn.end() ||
        !content->is_string()) {
      continue;
    }
    const auto& r = role->get_ref<const std::string&>();
    const auto& c = content->get_ref<const std::string&>();
    if ((r != "user" && r != "assistant") || c.empty()) continue;
    out.push_back({{"content", c}, {"role", r}});
  }
  return out;
}

Result<std::string> stream_outcome(const ChatStreamReader& reader) {
  if (!trim_unicode_space(reader.answer()).empty()) return reader.answer();
  if (!trim_unicode_space(reader.reasoning()).empty()) return reader.reasoning();
  return CommandError::not_found("LLM returned an empty response");
}

void mark_cancelled(uint64_t id) {
  std::lock_guard lock(g_cancel_mutex);
  cancelled_chats().insert(id);
}

void unmark_cancelled(uint64_t id) {
  std::lock_guard lock(g_cancel_mutex);
  cancelled_chats().erase(id);
}

bool is_marked_cancelled(uint64_t id) {
  std::lock_guard lock(g_cancel_mutex);
  return cancelled_chats().contains(id);
}

Result<std::string> stream_chat(const StreamRequest& request, const ChatEventSink& sink) {
  if (auto allowed = check_key_account(request.key_account); !allowed) return allowed.error();
  auto key = provider_key(request.key_account);
  if (!key) return key.error();
  // A named account with no stored key fails here before any request unless the base is local; the
  // empty account always goes on without a key.
  if (!request.key_account.empty() && key->empty() && !local_base(request.base_url)) {
    return CommandError::other(
        "API 키가 저장되어 있지 않습니다 — 설정 ▸ AI 프로바이더에서 키를 넣어 주세요 [" +
        request.key_account + "]");
  }
  auto client = llm_http_client();
  if (!client) return client.error();

  json messages = request.history ? history_messages(*request.history) : json::array();
  messages.push_back({{"content", request.prompt}, {"role", "user"}});
  json body_json = chat_body(std::move(messages), request.model, 0.4);
  // Temperature is 0.4 here, against 0.3 for the one-shot answer, and `stream` asks the service
  // for server-sent events.
  body_json["stream"] = true;
  const std::string body = dump_json(body_json);
  const auto headers = chat_headers(*key, true);

  // State of the reply being read; only an accepted (2xx) reply is read as a stream.
  bool streaming = false;
  ChatStreamReader reader;
  std::optional<CommandError> stopped;

  // try_candidates calls this once per candidate address, so the per-reply state is reset on each
  // call. The reader is fed only for a 2xx event stream, and try_candidates stops at the first
  // 2xx, so the reader never sees two bodies.
  auto send = [&](const std::string& url) -> Result<http::Response> {
    streaming = false;
    std::string collected;
    auto on_head = [&](const http::Response& head) {
      collected.clear();
      bool accepted = head.status >= 200 && head.status <= 299;
      if (accepted) note_routed_via(head);
      streaming = accepted && is_event_stream(head);
    };
    auto on_data = [&](std::string_view piece) {
      // A reply that is not being streamed is kept whole, so try_candidates can build its error
      // text from the body or it can be parsed as JSON below.
      if (!streaming) {
        collected.append(piece);
        return true;
      }
      if (take_cancel_mark(request.id)) {
        stopped = CommandError::other("취소됨");
        return false;
      }
      auto state = reader.feed(piece, sink);
      if (state == ChatStreamReader::State::Failed) stopped = CommandError::other(reader.error());
      return state == ChatStreamReader::State::Reading;
    };
    auto reply = client->send_streaming(http::Request::post(url, headers, body), on_data, on_head);
    if (!reply) {
      // A transport failure during a stream while a cancel mark is pending is reported as the
      // cancel error, and the mark is used up.
      if (streaming && take_cancel_mark(request.id)) return CommandError::other("취소됨");
      return reply.error();
    }
    if (stopped) return *stopped;
    // For a streamed reply `collected` stays empty, since its bytes went to the reader.
    reply->body = std::move(collected);
    return reply;
  };

  auto reply = try_candidates(request.base_url, "/chat/completions", send);
  if (!reply) return reply.error();
  if (streaming) {
    // Clears a mark that arrived after the last piece, so it cannot cancel a later stream with the
    // same id.
    unmark_cancelled(request.id);
    return stream_outcome(reader);
  }

  auto parsed = parse_json(reply->body);
  if (!parsed) return CommandError::other("network: the answer is not valid JSON");
  ReplyText text = reply_text(first_choice(*parsed));
  // The whole-JSON path: the untrimmed content, or the reasoning when the content is blank, is
  // returned, and the sink gets it as one delta.
  const std::string& answer =
      trim_unicode_space(text.content).empty() ? text.reasoning : text.content;
  if (trim_unicode_space(answer).empty()) {
    return CommandError::not_found("LLM returned an empty response");
  }
  sink("delta", answer);
  return answer;
}

}  // namespace kvl::ai
