/*
 * Asks an OpenAI-compatible service for its model list or for one answer without streaming. Both
 * requests go through try_candidates, so a base without "/v1" is tried again with it after a 404.
 * The key comes from provider_key and the client from llm_http_client, and a failure of either
 * ends the call before any request. Replies are parsed as JSON and read with the shared reply
 * helpers, and chat_body builds the chat request body.
 */
#include "ai/chat_once.h"

#include <algorithm>

#include "ai/llm_client.h"
#include "lib/unicode_trim.h"

namespace kvl::ai {

std::vector<std::string> model_ids(const json& reply) {
  const json* list = nullptr;
  if (reply.is_object()) {
    // `data` wins when both lists are present; a reply that is not an object, or has neither
    // array, yields an empty list.
    if (auto data = reply.find("data"); data != reply.end() && data->is_array()) {
      list = &*data;
    } else if (auto models = reply.find("models"); models != reply.end() && models->is_array()) {
      list = &*models;
    }
  }
  std::vector<std::string> ids;
  if (list == nullptr) return ids;
  for (const json& entry : *list) {
    if (!entry.is_object()) continue;
    auto id = entry.find("id");
    if (id != entry.end() && id->is_string()) {
      ids.push_back(id->get<std::string>());
    } else if (auto name = entry.find("name"); name != entry.end() && name->is_string()) {
      ids.push_back(name->get<std::string>());
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

Result<std::vector<std::string>> ai_list_models(std::string_view base_url,
                                                std::string_view key_account) {
  auto client = llm_http_client();
  if (!client) return client.error();
  auto key = provider_key(key_account);
  if (!key) return key.error();
  auto reply = try_candidates(base_url, "/models", [&](const std::string& url) {
    auto request = http::Request::get(url, auth_headers(*key));
    request.max_body_bytes = http::kMaxJsonAnswerBytes;
    return client->send(request);
  });
  if (!reply) return reply.error();
  auto parsed = parse_json(reply->body);
  if (!parsed) return CommandError::other("network: the model list is not valid JSON");
  return model_ids(*parsed);
}

json chat_body(json messages, std::string_view model, double temperature) {
  json body = json::object();
  body["messages"] = std::move(messages);
  if (auto m = model_field(model)) body["model"] = *m;
  body["temperature"] = temperature;
  return body;
}

Result<std::string> ai_chat_once(std::string_view base_url, std::string_view key_account,
                                 std::string_view model, std::string_view prompt) {
  auto key = provider_key(key_account);
  if (!key) return key.error();
  auto client = llm_http_client();
  if (!client) return client.error();
  json messages = json::array({{{"content", prompt}, {"role", "user"}}});
  std::string body = dump_json(chat_body(std::move(messages), model, 0.3));
  auto reply = try_candidates(base_url, "/chat/completions", [&](const std::string& url) {
    auto request = http::Request::post(url, chat_headers(*key, false), body);
    request.max_body_bytes = http::kMaxJsonAnswerBytes;
    return client->send(request);
  });
  if (!reply) return reply.error();
  note_routed_via(*reply);
  auto parsed = parse_json(reply->body);
  if (!parsed) return CommandError::other("network: the answer is not valid JSON");
  ReplyText text = reply_text(first_choice(*parsed));
  std::string_view answer = trim_unicode_space(text.content);
  // A reply whose content is blank after trimming falls back to the reasoning text, and the text
  // returned is the trimmed one, not the raw content.
  if (answer.empty()) answer = trim_unicode_space(text.reasoning);
  if (answer.empty()) return CommandError::not_found("LLM returned an empty response");
  return std::string(answer);
}

}  // namespace kvl::ai
