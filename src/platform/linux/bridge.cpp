#include "platform/linux/bridge.h"

#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>

#include "bridge/bridge_scripts.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/trace.h"

namespace kvl::platform {
namespace {

constexpr const char* kWorld = "kvl";
constexpr const char* kHandler = "kvl";
constexpr std::string_view kTokenMark = "@KVL_TOKEN@";

// One request's answer slot: answered exactly once, on the main thread, from any thread.
// Dropped unanswered (a handler that lost its callback), it answers an error instead.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string name)
      : reply_(webkit_script_message_reply_ref(reply), webkit_script_message_reply_unref),
        context_(JSC_CONTEXT(g_object_ref(context)), g_object_unref),
        name_(std::move(name)) {}

  ~PendingReply() { send(Answer::error("command " + name_ + " ended without answering")); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(Answer answer) {
    if (answered_.exchange(true)) return;
    // Both handles move to the main thread, where they are used and released.
    run_on_main([reply = std::move(reply_), context = std::move(context_), name = name_,
                 answer = std::move(answer)] {
      trace_line("answer", name, answer.kind == Answer::Kind::Error ? "err" : "ok");
      const std::string text = Bridge::reply_text(answer);
      auto value = adopt(jsc_value_new_string(context.get(), text.c_str()));
      webkit_script_message_reply_return_value(reply.get(), value.get());
    });
  }

 private:
  std::shared_ptr<WebKitScriptMessageReply> reply_;
  std::shared_ptr<JSCContext> context_;
  std::string name_;
  std::atomic<bool> answered_{false};
};

class ReplyResponder : public Responder {
 public:
  explicit ReplyResponder(Reply reply) : reply_(std::move(reply)) {}
  void respond(Answer answer) override { reply_(std::move(answer)); }

 private:
  Reply reply_;
};

std::string page_world_script(const std::string& token) {
  std::string transport = bridge::k_webkit_main_js;
  auto at = transport.find(kTokenMark);
  if (at != std::string::npos) transport.replace(at, kTokenMark.size(), token);
  return std::string(bridge::k_bridge_core_js) + "\n" + transport;
}

void add_top_frame_script(WebKitUserContentManager* manager, const std::string& source,
                          const char* world) {
  static const std::array<const char*, 2> kAllow = {"kvl://*/*", nullptr};
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             kAllow.data(), nullptr)
          : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllow.data(),
                                   nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

bool same_token(std::string_view sent, std::string_view ours) {
  return sent.size() == ours.size() && CRYPTO_memcmp(sent.data(), ours.data(), ours.size()) == 0;
}

}  // namespace

Bridge::Bridge(WebKitUserContentManager* manager, std::string token, Dispatcher& dispatcher,
               ShellOps& shell, std::function<void()> before_request)
    : manager_(manager),
      token_(std::move(token)),
      dispatcher_(dispatcher),
      shell_(shell),
      before_request_(std::move(before_request)) {
  add_top_frame_script(manager_, bridge::k_webkit_world_js, kWorld);
  add_top_frame_script(manager_, page_world_script(token_), nullptr);
  g_signal_connect(manager_, "script-message-with-reply-received::kvl", G_CALLBACK(on_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, kHandler,
                                                                         kWorld);
}

Bridge::~Bridge() {
  webkit_user_content_manager_unregister_script_message_handler_in_world(manager_, kHandler,
                                                                         kWorld);
  g_signal_handlers_disconnect_by_data(manager_, this);
}

std::string Bridge::reply_text(const Answer& answer) {
  switch (answer.kind) {
    case Answer::Kind::Error: {
      // Counts go with an error too: the pieces a stream sent before failing are still delivered.
      json reply{{"err", answer.body}};
      if (!answer.channels.empty()) reply["channels"] = answer.channels;
      return dump_json(reply);
    }
    case Answer::Kind::Bytes: {
      GCharPtr encoded(
          g_base64_encode(reinterpret_cast<const guchar*>(answer.body.data()), answer.body.size()));
      return std::string(R"({"bytes":")") + encoded.get() + "\"}";
    }
    case Answer::Kind::Json:
      break;
  }
  std::string text = R"({"ok":)" + answer.body + R"(,"channels":[)";
  for (std::size_t i = 0; i < answer.channels.size(); ++i) {
    if (i > 0) text += ',';
    text += "[" + std::to_string(answer.channels[i].first) + "," +
            std::to_string(answer.channels[i].second) + "]";
  }
  return text + "]}";
}

Bridge::Parsed Bridge::parse_request(std::string_view text, std::string_view token) {
  RequestJson read = parse_request_json(text);
  if (read.too_deep) return {std::nullopt, "malformed request"};
  std::optional<json>& request = read.value;
  auto field = [&](const char* key) -> std::optional<std::string> {
    if (!request || !request->is_object()) return std::nullopt;
    auto it = request->find(key);
    if (it == request->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto sent_token = field("token");
  if (token.empty() || !sent_token || !same_token(*sent_token, token)) {
    // Not our page: a frame or document that never saw the token.
    return {std::nullopt, "request refused"};
  }
  auto kind = field("kind");
  auto name = field("name");
  if (!kind || (*kind != "invoke" && *kind != "shell") || !name || name->empty()) {
    return {std::nullopt, "malformed request"};
  }
  auto args = request->find("args");
  return {Request{*kind, *name, args != request->end() ? std::move(*args) : json::object()}, {}};
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<Bridge*>(data);
  std::string text;
  if (jsc_value_is_string(value)) text = GCharPtr(jsc_value_to_string(value)).get();
  Parsed parsed = parse_request(text, self->token_);
  if (!parsed.request) {
    webkit_script_message_reply_return_error_message(reply, parsed.error.c_str());
    return TRUE;
  }
  Request& request = *parsed.request;
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), request.name);
  self->serve(request.kind, request.name, std::move(request.args),
              [pending](Answer answer) { pending->send(std::move(answer)); });
  return TRUE;
}

void Bridge::serve(const std::string& kind, const std::string& name, json args, Reply reply) {
  if (before_request_) before_request_();
  trace_line(kind, name);
  if (kind == "shell") {
    shell_.run(name, args, std::move(reply));
    return;
  }
  auto responder = std::make_shared<ReplyResponder>(reply);
  if (!dispatcher_.invoke(name, std::move(args), responder)) {
    reply(Answer::error(unknown_command_text(name)));
  }
}

}  // namespace kvl::platform
