#include "lyrics/translate_openrouter.h"

#include "ai/chat_once.h"
#include "ai/llm_client.h"
#include "lib/endpoints.h"
#include "lib/text.h"
#include "lib/unicode_trim.h"

namespace kvl::lyrics {

const std::string_view kLyricsPrompt =
    "Translate the following song lyrics into natural Korean. Output ONLY the Korean "
    "translation, with EXACTLY one line per input line, in the same order, preserving blank "
    "lines. No numbering, notes, romanization, or original text.\n\n{{lyrics}}";

namespace {

constexpr std::string_view kPlaceholder = "{{lyrics}}";

std::string openrouter_base() {
  return endpoint_base("openrouter", "https://openrouter.ai/api/v1");
}

// The service's own message when the body is {"error":{"message":"..."}}, else its first
// 200 characters.
std::string failure_message(std::string_view body) {
  if (auto parsed = parse_json(body); parsed && parsed->is_object()) {
    auto error = parsed->find("error");
    if (error != parsed->end() && error->is_object()) {
      auto message = error->find("message");
      if (message != error->end() && message->is_string()) return message->get<std::string>();
    }
  }
  return std::string(utf8_prefix(utf8_lossy(body), 200));
}

std::optional<std::string> answer_of(const json& reply) {
  const json* choice = ai::first_choice(reply);
  if (choice == nullptr || !choice->is_object()) return std::nullopt;
  auto message = choice->find("message");
  if (message == choice->end() || !message->is_object()) return std::nullopt;
  for (const char* field : {"content", "reasoning_content", "reasoning"}) {
    auto value = message->find(field);
    if (value == message->end() || !value->is_string()) continue;
    std::string_view trimmed = trim_unicode_space(value->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> openrouter_complete(http::Client& client, std::string_view model,
                                        std::string_view key, std::string_view prompt) {
  if (auto chars = ai::check_key_chars("openrouter", key); !chars) return chars.error();
  json messages = json::array({{{"content", prompt}, {"role", "user"}}});
  const std::string body = dump_json(ai::chat_body(std::move(messages), model, 0.3));
  std::vector<http::Header> headers{{"Content-Type", "application/json"},
                                    {"HTTP-Referer", std::string(ai::kReferrer)},
                                    {"X-Title", std::string(ai::kAppTitle)}};
  if (!key.empty()) headers.push_back({"Authorization", "Bearer " + std::string(key)});

  auto candidates = ai::base_candidates(openrouter_base());
  for (size_t i = 0; i < candidates.size(); ++i) {
    auto reply =
        client.send(http::Request::post(candidates[i] + "/chat/completions", headers, body));
    if (!reply) return reply.error();
    // Failing replies name their route too.
    ai::note_routed_via(*reply);
    if (reply->status >= 200 && reply->status <= 299) {
      auto parsed = parse_json(reply->body);
      if (!parsed) return CommandError::other("network: the answer is not valid JSON");
      if (auto answer = answer_of(*parsed)) return *answer;
      return CommandError::not_found("LLM returned an empty response");
    }
    if (reply->status == 404 && i + 1 < candidates.size()) continue;
    return CommandError::other("LLM HTTP " + http_status_text(reply->status) + ": " +
                               failure_message(reply->body));
  }
  return CommandError::other("network: no candidate address");  // unreachable: never empty
}

Result<std::string> translate_openrouter(std::string_view text, std::string_view model,
                                         std::string_view key) {
  auto client = shared_http_client();
  if (!client) return client.error();
  std::string prompt(kLyricsPrompt);
  prompt.replace(prompt.find(kPlaceholder), kPlaceholder.size(), text);
  return openrouter_complete(*client, model, key, prompt);
}

}  // namespace kvl::lyrics
