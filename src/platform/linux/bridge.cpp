#include "platform/linux/bridge.h"

#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>

#include "bridge/bridge_scripts.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/scheme.h"
#include "platform/linux/trace.h"

namespace kvl::platform {
namespace {

constexpr const char* kWorld = "kvl";
constexpr const char* kHandler = "kvl";
constexpr std::string_view kTokenMark = "@KVL_TOKEN@";
constexpr std::string_view kAskRequestPath = "request-path";

// Requests this large are read off the window's thread (a large library's first flush held
// it for half a second), and answers this large reach the page through the page scheme: one
// string value of a few megabytes held the window's thread for 170 ms and more.
constexpr std::size_t kOffMainBytes = 256 * 1024;

using ReplyHandle = std::shared_ptr<WebKitScriptMessageReply>;
using ContextHandle = std::shared_ptr<JSCContext>;

// One request as it arrived, until it is read and handed to its command.
struct Incoming {
  std::string text;
  ReplyHandle reply;
  ContextHandle context;
  Bridge::Parsed parsed;
};

// One request's answer slot: answered exactly once, on the main thread, from any thread.
// Dropped unanswered (a handler that lost its callback), it answers an error instead.
class PendingReply {
 public:
  PendingReply(ReplyHandle reply, ContextHandle context, std::string name,
               std::shared_ptr<RequestTreePool::Lease> room)
      : reply_(std::move(reply)),
        context_(std::move(context)),
        name_(std::move(name)),
        room_(std::move(room)) {}

  ~PendingReply() { send(Answer::error("command " + name_ + " ended without answering")); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(Answer answer) {
    if (answered_.exchange(true)) return;
    room_.reset();
    const bool failed = answer.kind == Answer::Kind::Error;
    // Written where the command answered, which is a worker for the large ones.
    std::string text = Bridge::reply_text(answer);
    answer = {};
    // Both handles move to the main thread, where they are used and released.
    run_on_main([reply = std::move(reply_), context = std::move(context_), name = name_, failed,
                 text = std::move(text)]() mutable {
      trace_line("answer", name, failed ? "err" : "ok");
      if (text.size() >= kOffMainBytes)
        text = Bridge::fetch_reply_text(keep_reply(std::move(text)));
      auto value = adopt(jsc_value_new_string(context.get(), text.c_str()));
      webkit_script_message_reply_return_value(reply.get(), value.get());
    });
  }

 private:
  ReplyHandle reply_;
  ContextHandle context_;
  std::string name_;
  std::shared_ptr<RequestTreePool::Lease> room_;  // the arguments' memory, until answered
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
      before_request_(std::move(before_request)),
      alive_(std::make_shared<bool>(true)),
      reader_(g_thread_pool_new(read_off_main, this, 1, FALSE, nullptr)) {
  add_top_frame_script(manager_, bridge::k_webkit_world_js, kWorld);
  add_top_frame_script(manager_, page_world_script(token_), nullptr);
  g_signal_connect(manager_, "script-message-with-reply-received::kvl", G_CALLBACK(on_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, kHandler,
                                                                         kWorld);
}

Bridge::~Bridge() {
  // Requests still being read answer nothing: their page is going away with the window.
  *alive_ = false;
  g_thread_pool_free(reader_, FALSE, TRUE);
  webkit_user_content_manager_unregister_script_message_handler_in_world(manager_, kHandler,
                                                                         kWorld);
  g_signal_handlers_disconnect_by_data(manager_, this);
}

std::string Bridge::fetch_reply_text(std::string_view path) {
  std::string text = R"({"fetch":)";
  text += dump_json(json(std::string(path)));
  return text + "}";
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

Bridge::Parsed Bridge::parse_request(std::string_view text, std::string_view token,
                                     RequestTreePool& pool) {
  if (text.size() > kMaxRequestBytes) return {std::nullopt, "malformed request", nullptr};
  RequestJson read = read_page_request(text, pool);
  if (read.too_deep) return {std::nullopt, "malformed request", nullptr};
  if (read.too_large) return {std::nullopt, read.problem, nullptr};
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
    return {std::nullopt, "request refused", nullptr};
  }
  auto kind = field("kind");
  auto name = field("name");
  if (!kind || (*kind != "invoke" && *kind != "shell") || !name || name->empty()) {
    return {std::nullopt, "malformed request", nullptr};
  }
  auto args = request->find("args");
  return {Request{*kind, *name, args != request->end() ? std::move(*args) : json::object()}, {},
          std::move(read.room)};
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<Bridge*>(data);
  auto incoming = std::make_unique<Incoming>();
  if (jsc_value_is_string(value)) incoming->text = GCharPtr(jsc_value_to_string(value)).get();
  // The isolated world asks where to post a large request's text: only it reaches this
  // handler, so only it ever holds a path the page scheme takes a post for.
  if (incoming->text == kAskRequestPath) {
    auto path = adopt(jsc_value_new_string(jsc_value_get_context(value),
                                           hand_out_request_path().c_str()));
    webkit_script_message_reply_return_value(reply, path.get());
    return TRUE;
  }
  // A large request came ahead as a posted body: the message only names it.
  constexpr std::string_view kPosted = "posted:";
  if (std::string_view(incoming->text).starts_with(kPosted)) {
    incoming->text = take_request(std::string_view(incoming->text).substr(kPosted.size())).value_or("");
  }
  incoming->reply =
      ReplyHandle(webkit_script_message_reply_ref(reply), webkit_script_message_reply_unref);
  incoming->context =
      ContextHandle(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), g_object_unref);
  // Behind a request still being read, every later one waits its turn: the page's requests
  // reach their commands in the order sent.
  if (self->reading_ > 0 || incoming->text.size() >= kOffMainBytes) {
    ++self->reading_;
    g_thread_pool_push(self->reader_, incoming.release(), nullptr);
    return TRUE;
  }
  incoming->parsed = parse_request(incoming->text, self->token_);
  self->hand_over(std::move(incoming->parsed), incoming->reply, incoming->context);
  return TRUE;
}

void Bridge::read_off_main(gpointer job, gpointer data) {
  auto* self = static_cast<Bridge*>(data);
  std::shared_ptr<Incoming> incoming(static_cast<Incoming*>(job));
  incoming->parsed = parse_request(incoming->text, self->token_);
  incoming->text = {};
  run_on_main([self, alive = self->alive_, incoming] {
    if (!*alive) return;
    --self->reading_;
    self->hand_over(std::move(incoming->parsed), incoming->reply, incoming->context);
  });
}

void Bridge::hand_over(Parsed parsed, const std::shared_ptr<WebKitScriptMessageReply>& reply,
                       const std::shared_ptr<JSCContext>& context) {
  if (!parsed.request) {
    webkit_script_message_reply_return_error_message(reply.get(), parsed.error.c_str());
    return;
  }
  Request& request = *parsed.request;
  auto pending =
      std::make_shared<PendingReply>(reply, context, request.name, std::move(parsed.room));
  serve(request.kind, request.name, std::move(request.args),
        [pending](Answer answer) { pending->send(std::move(answer)); });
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
