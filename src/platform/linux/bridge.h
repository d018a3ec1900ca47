// The page <-> native bridge over WebKit script messages. The handler lives in the script
// world "kvl", which exists only in the app's own top-level page; the page-world script holds
// the per-launch token and native code refuses every request without it.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatcher.h"
#include "platform/linux/shell_ops.h"

namespace kvl::platform {

class Bridge {
 public:
  // Installs the scripts and the message handler on `manager`. `before_request` runs before
  // every request is served (the setup step hooks in there).
  Bridge(WebKitUserContentManager* manager, std::string token, Dispatcher& dispatcher,
         ShellOps& shell, std::function<void()> before_request);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The reply text of an answer: {"ok": ..., "channels": [[id, count]]}, {"bytes": base64}
  // or {"err": text}.
  static std::string reply_text(const Answer& answer);
  // What the page gets instead of a large reply text: {"fetch": path}, the path of the kept
  // text on the page scheme.
  static std::string fetch_reply_text(std::string_view path);

  struct Request {
    std::string kind;  // "invoke" or "shell"
    std::string name;
    json args;
  };
  struct Parsed {
    std::optional<Request> request;
    // "request refused" (no or another token), "malformed request" or the reader's text for a
    // request whose tree would outgrow its memory budget.
    std::string error;
    // The memory its arguments hold, kept until the command has answered.
    std::shared_ptr<RequestTreePool::Lease> room;
  };
  // Reads one request text within `pool`; only one that carries `token` is accepted. Nesting
  // deeper than kMaxRequestDepth is malformed, whatever else the text holds.
  static Parsed parse_request(std::string_view text, std::string_view token,
                              RequestTreePool& pool = request_tree_pool());

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  // On the reader thread: reads one request, then hands it over on the main thread.
  static void read_off_main(gpointer job, gpointer self);
  void hand_over(Parsed parsed, const std::shared_ptr<WebKitScriptMessageReply>& reply,
                 const std::shared_ptr<JSCContext>& context);
  void serve(const std::string& kind, const std::string& name, json args, Reply reply);

  WebKitUserContentManager* manager_;
  std::string token_;
  Dispatcher& dispatcher_;
  ShellOps& shell_;
  std::function<void()> before_request_;
  // Main thread only: false once the bridge is gone, for requests read after that.
  std::shared_ptr<bool> alive_;
  // Requests handed to reader_ and not yet handed over (main thread only).
  int reading_ = 0;
  GThreadPool* reader_;  // one thread, so requests keep their order
};

}  // namespace kvl::platform
