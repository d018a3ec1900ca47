/*
 * Serves the app's own URI scheme: page files, large replies fetched by path, and large request
 * bodies posted ahead of the message that names them. serve routes each request by path and
 * method. A POST under /_request/ is checked by PostedRequests and its body is read on a worker
 * thread. A path under /_reply/ takes a kept reply once. Anything else under the app origin is
 * looked up among the embedded page files. Kept replies and posted bodies each live in one
 * process-wide store.
 */
#include "platform/linux/scheme.h"

#include <cstring>
#include <deque>
#include <string>

#include "lib/embedded_assets.h"
#include "lib/json.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/posted_requests.h"
#include "platform/linux/trace.h"

namespace kvl::platform {
namespace {

// Moves the body onto the heap and wraps it in GBytes without copying; the string is deleted when
// the last reference to those bytes is released.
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
constexpr std::string_view kRequestFolder = "/_request/";

struct KeptText {
  std::string path;
  std::string text;
};

std::deque<KeptText>& kept_replies() {
  static std::deque<KeptText> replies;
  return replies;
}

PostedRequests& posted() {
  static PostedRequests requests;
  return requests;
}

// The store keeps at most k_max_kept_replies: keeping one more drops the oldest, and a later fetch
// of that path gets 404.
void keep(std::deque<KeptText>& kept, std::string path, std::string text) {
  if (kept.size() >= k_max_kept_replies) kept.pop_front();
  kept.push_back({std::move(path), std::move(text)});
}

// Each reply can be fetched once; a second fetch of the same path finds nothing.
std::optional<std::string> take(std::deque<KeptText>& kept, std::string_view path) {
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->path != path) continue;
    std::string text = std::move(it->text);
    kept.erase(it);
    return text;
  }
  return std::nullopt;
}

// The body of a posted request, up to the bridge's request bound and the room left for posted
// bodies; nullopt when larger or unreadable. Blocking: WebKit's body stream took 90 ms and more
// for a few megabytes.
std::optional<std::string> read_body(GInputStream* body, const std::string& path) {
  std::string text;
  char chunk[64 * 1024];
  for (;;) {
    gsize got = 0;
    // read_all fills the whole chunk unless the stream ends, so a short read marks the end. A body
    // of exactly 128 KiB ends on a third read that returns 0 bytes.
    if (!g_input_stream_read_all(body, chunk, sizeof chunk, &got, nullptr, nullptr)) {
      return std::nullopt;
    }
    // Bytes count against the shared room before they are appended, and grow drops the post once
    // that room would overflow. The per-request bound is checked afterwards.
    if (!posted().grow(path, got)) return std::nullopt;
    text.append(chunk, got);
    if (text.size() > kMaxRequestBytes) return std::nullopt;
    if (got < sizeof chunk) return text;
  }
}

// Where the engine says a request came from.
PostedRequests::Source request_source(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  auto header = [&](const char* name) -> std::optional<std::string> {
    const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return {header("Origin"), header("Referer")};
}

struct PostedBody {
  GObjectPtr<WebKitURISchemeRequest> request;
  GObjectPtr<GInputStream> stream;
  std::string path;
  std::optional<std::string> body;
};

// Reads the body on a worker thread, then keeps it and answers on the main thread.
void keep_posted_body(WebKitURISchemeRequest* request, std::string path) {
  // Only a post to an id that was handed out and not yet used, coming from the app's origin, gets
  // past start; anything else gets 403 without its body being read.
  if (!posted().start(path, request_source(request))) {
    trace_line("request", "foreign");
    respond(request, 403, "Forbidden", "not a request of this page", "text/plain; charset=utf-8");
    return;
  }
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) {
    // Dropping the entry keeps it from lingering in the Reading state.
    posted().drop(path);
    respond(request, 400, "Bad Request", "no body", "text/plain; charset=utf-8");
    return;
  }
  // The request gets an extra reference and the stream is owned, because both outlive this call;
  // the task data deletes them when the task is finalized.
  auto* job = new PostedBody{retain(request), adopt(stream), std::move(path), std::nullopt};
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        auto* job = static_cast<PostedBody*>(g_task_get_task_data(G_TASK(result)));
        // Back in the context where the task was made. A body that was too large, unreadable or
        // dropped in the meantime gets 413, and its entry is removed.
        const bool kept = job->body && posted().finish(job->path, std::move(*job->body));
        trace_line("request", kept ? "kept" : "refused");
        if (!kept) {
          posted().drop(job->path);
          respond(job->request.get(), 413, "Payload Too Large", "request too large",
                  "text/plain; charset=utf-8");
          return;
        }
        // An empty 200 means the body is kept until take_request names its path.
        respond(job->request.get(), 200, "OK", "", "text/plain; charset=utf-8");
      },
      nullptr);
  g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<PostedBody*>(data); });
  // read_body blocks, so it runs on a GLib worker thread; only the worker touches job->body until
  // the callback runs.
  g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<PostedBody*>(data);
    job->body = read_body(job->stream.get(), job->path);
    g_task_return_boolean(task, TRUE);
  });
  // The running task keeps its own reference, so ours can go now.
  g_object_unref(task);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // The order matters. Request posts are recognized by method and path, replies by path alone, and
  // anything else under the app origin is a page file; other URIs get 404.
  if (is_app_uri(uri) && path != nullptr && method != nullptr && std::string_view(method) == "POST" &&
      std::string_view(path).starts_with(kRequestFolder)) {
    keep_posted_body(request, path);
    return;
  }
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

// The origin must be followed by the end of the string or a separator. With origin X,
// "X/index.html" matches but "Xevil/" does not.
bool is_app_uri(const char* uri) {
  if (uri == nullptr) return false;
  const std::size_t n = std::strlen(k_app_origin);
  return std::strncmp(uri, k_app_origin, n) == 0 &&
         (uri[n] == '\0' || uri[n] == '/' || uri[n] == '?' || uri[n] == '#');
}

// Each reply is kept under a fresh random UUID path, which is returned for the page to fetch once.
std::string keep_reply(std::string text) {
  GCharPtr id(g_uuid_string_random());
  std::string path = std::string(kReplyFolder) + id.get();
  keep(kept_replies(), path, std::move(text));
  return path;
}

std::optional<std::string> take_reply(std::string_view path) {
  return take(kept_replies(), path);
}

std::string hand_out_request_path() {
  GCharPtr id(g_uuid_string_random());
  return posted().hand_out(id.get());
}

std::optional<std::string> take_request(std::string_view path) {
  return posted().take(path);
}

void forget_posted_requests() {
  posted().clear();
}

void register_app_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, k_app_scheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, k_app_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, k_app_scheme);
}

}  // namespace kvl::platform
