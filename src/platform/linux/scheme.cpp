#include "platform/linux/scheme.h"

#include <cstring>
#include <deque>
#include <string>

#include "lib/embedded_assets.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/trace.h"

namespace kvl::platform {
namespace {

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
             const std::string& mime_type) {
  const auto size = static_cast<gint64>(body.size());
  auto* heap = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

constexpr std::string_view kReplyFolder = "/_reply/";

struct KeptReply {
  std::string path;
  std::string text;
};

std::deque<KeptReply>& kept_replies() {
  static std::deque<KeptReply> replies;
  return replies;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (is_app_uri(uri) && path != nullptr && std::string_view(path).starts_with(kReplyFolder)) {
    auto text = take_reply(path);
    trace_line("reply", text ? "fetched" : "missing");
    if (!text) {
      respond(request, 404, "Not Found", "Not Found", "text/plain; charset=utf-8");
      return;
    }
    respond(request, 200, "OK", std::move(*text), "application/json");
    return;
  }
  std::optional<PageFile> file;
  if (is_app_uri(uri) && path != nullptr) file = find_page_file(path);
  if (!file) {
    respond(request, 404, "Not Found", "Not Found", "text/plain; charset=utf-8");
    return;
  }
  respond(request, 200, "OK", std::move(file->content), file->mime_type);
}

}  // namespace

bool is_app_uri(const char* uri) {
  if (uri == nullptr) return false;
  const std::size_t n = std::strlen(k_app_origin);
  return std::strncmp(uri, k_app_origin, n) == 0 &&
         (uri[n] == '\0' || uri[n] == '/' || uri[n] == '?' || uri[n] == '#');
}

std::string keep_reply(std::string text) {
  GCharPtr id(g_uuid_string_random());
  std::string path = std::string(kReplyFolder) + id.get();
  auto& replies = kept_replies();
  if (replies.size() >= k_max_kept_replies) replies.pop_front();
  replies.push_back({path, std::move(text)});
  return path;
}

std::optional<std::string> take_reply(std::string_view path) {
  auto& replies = kept_replies();
  for (auto it = replies.begin(); it != replies.end(); ++it) {
    if (it->path != path) continue;
    std::string text = std::move(it->text);
    replies.erase(it);
    return text;
  }
  return std::nullopt;
}

void register_app_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, k_app_scheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, k_app_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, k_app_scheme);
}

}  // namespace kvl::platform
