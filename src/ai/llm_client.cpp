/*
 * Holds the request plumbing used by every AI request. base_candidates and try_candidates decide
 * which URLs are tried and which status ends the attempt, and provider_key with the header
 * builders puts an allowed account's key into the request. llm_http_error_text turns a failed
 * reply into a short message, and reply_text with first_choice reads answer and reasoning text
 * from either a streamed chunk or a whole reply. The last routing note is the one piece of shared
 * state, kept under g_route_mutex.
 */
#include "ai/llm_client.h"

#include <cctype>
#include <mutex>

#include "lib/secret_store.h"
#include "lib/text.h"
#include "lib/unicode_trim.h"

namespace kvl::ai {
namespace {

std::mutex g_route_mutex;
std::optional<std::string> g_last_route;

bool printable_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// The message member of `{"error":{"message":"..."}}`, when it is a string.
const json* error_message(const json& value) {
  if (!value.is_object()) return nullptr;
  auto error = value.find("error");
  if (error == value.end() || !error->is_object()) return nullptr;
  auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return nullptr;
  return &*message;
}

}  // namespace

Result<http::Client> llm_http_client() {
  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(15);
  options.total_timeout = std::chrono::seconds(120);
  return http::Client::create(std::move(options));
}

std::vector<std::string> base_candidates(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string first(base);
  if (first.ends_with("/v1")) return {first};
  return {first, first + "/v1"};
}

Status check_key_account(std::string_view account) {
  if (account.empty() || account == "openrouter") return ok_status();
  // A bare "aiprov:" prefix with nothing after it is refused.
  if (account.starts_with("aiprov:") && account.size() > 7) return ok_status();
  return CommandError::other("unknown key account");
}

Status check_key_chars(std::string_view account, std::string_view key) {
  for (unsigned char c : key) {
    // Tab, line feed and DEL are refused as well, while bytes of 0x80 and above pass.
    if (c < 0x20 || c == 0x7F) {
      return CommandError::other("invalid characters in " + std::string(account) + " key");
    }
  }
  return ok_status();
}

Result<std::string> provider_key(std::string_view account) {
  if (auto allowed = check_key_account(account); !allowed) return allowed.error();
  if (account.empty()) return std::string();
  // An unreadable store counts as no key, like a missing credential.
  auto stored = read_secret(account);
  if (!stored || !stored.value()) return std::string();
  std::string key = std::move(*stored.value());
  // Only a key that was actually read is checked; the empty key never reaches this check.
  if (auto chars = check_key_chars(account, key); !chars) return chars.error();
  return key;
}

std::vector<http::Header> chat_headers(std::string_view key, bool event_stream) {
  std::vector<http::Header> headers{{"Content-Type", "application/json"}};
  if (event_stream) headers.push_back({"Accept", "text/event-stream"});
  headers.push_back({"HTTP-Referer", std::string(kReferrer)});
  headers.push_back({"X-Title", std::string(kAppTitle)});
  if (!key.empty()) headers.push_back({"Authorization", "Bearer " + std::string(key)});
  return headers;
}

std::vector<http::Header> auth_headers(std::string_view key) {
  if (key.empty()) return {};
  return {{"Authorization", "Bearer " + std::string(key)}};
}

std::string status_text(long status) {
  std::string_view phrase = http_reason_phrase(static_cast<int>(status));
  return std::to_string(status) + " " +
         (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

std::string first_scalars(std::string_view text, size_t count) {
  // The lossy conversion first makes every step a valid scalar, and `pos` adds byte lengths, so
  // "héllo" with count 2 stops at byte 3 and keeps "hé".
  std::string valid = utf8_lossy(text);
  size_t pos = 0;
  for (size_t n = 0; n < count && pos < valid.size(); ++n) {
    pos += decode_utf8_at(valid, pos).length;
  }
  valid.resize(pos);
  return valid;
}

CommandError llm_http_error_text(long status, std::string_view body) {
  std::string message;
  bool found = false;
  if (auto parsed = parse_json(body)) {
    if (const json* m = error_message(*parsed)) {
      message = m->get<std::string>();
      found = true;
    } else if (parsed->is_array() && !parsed->empty()) {
      if (const json* m = error_message(parsed->front())) {
        message = m->get<std::string>();
        found = true;
      }
    }
  }
  // Without such a message, the raw body cut to 240 scalar values becomes the message.
  if (!found) message = first_scalars(body, 240);
  return CommandError::other("LLM HTTP " + status_text(status) + ": " + message);
}

ReplyText reply_text(const json* choice) {
  ReplyText out;
  if (choice == nullptr || !choice->is_object()) return out;
  const json* node = nullptr;
  // `delta` wins even when it is not an object, and then the result is empty rather than read from
  // `message`.
  if (auto delta = choice->find("delta"); delta != choice->end()) {
    node = &*delta;
  } else if (auto message = choice->find("message"); message != choice->end()) {
    node = &*message;
  }
  if (node == nullptr || !node->is_object()) return out;
  if (auto c = node->find("content"); c != node->end() && c->is_string()) {
    out.content = c->get<std::string>();
  }
  // `reasoning_content` is preferred over `reasoning`, and either may be present without
  // `content`.
  if (auto r = node->find("reasoning_content"); r != node->end() && r->is_string()) {
    out.reasoning = r->get<std::string>();
  } else if (auto r2 = node->find("reasoning"); r2 != node->end() && r2->is_string()) {
    out.reasoning = r2->get<std::string>();
  }
  return out;
}

const json* first_choice(const json& reply) {
  if (!reply.is_object()) return nullptr;
  auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return nullptr;
  return &choices->front();
}

std::optional<std::string> model_field(std::string_view model) {
  std::string_view trimmed = trim_unicode_space(model);
  if (trimmed.empty()) return std::nullopt;
  // The length is tested in bytes before lowercasing, so " Empty " trims to "Empty" and is
  // dropped, while " gpt-4 " gives "gpt-4".
  if (trimmed.size() == 5) {
    std::string lower(trimmed);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "empty") return std::nullopt;
  }
  return std::string(trimmed);
}

void note_routed_via(const http::Response& reply) {
  auto value = reply.header("x-routed-via");
  if (!value || !printable_header_value(*value)) return;
  std::lock_guard lock(g_route_mutex);
  // Only a present, printable note replaces the kept one; a reply without it leaves the earlier
  // note in place.
  g_last_route = std::move(*value);
}

std::optional<std::string> last_route() {
  std::lock_guard lock(g_route_mutex);
  return g_last_route;
}

Result<http::Response> try_candidates(
    std::string_view base, std::string_view path,
    const std::function<Result<http::Response>(const std::string& url)>& send) {
  auto candidates = base_candidates(base);
  for (size_t i = 0; i < candidates.size(); ++i) {
    auto reply = send(candidates[i] + std::string(path));
    // A transport failure ends the loop at once, without trying the next candidate.
    if (!reply) return reply.error();
    long status = reply->status;
    if (status >= 200 && status <= 299) return reply;
    if (status == 404 && i + 1 < candidates.size()) continue;
    return llm_http_error_text(status, reply->body);
  }
  return CommandError::other("network: no candidate address");  // unreachable: never empty
}

}  // namespace kvl::ai
