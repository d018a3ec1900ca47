// The page <-> native bridge over WebKit script messages. The handler lives in the script
// world "kvl", which exists only in the app's own top-level page; the page-world script holds
// the per-launch token and native code refuses every request without it.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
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

  struct Request {
    std::string kind;  // "invoke" or "shell"
    std::string name;
    json args;
  };
  struct Parsed {
    std::optional<Request> request;
    std::string error;  // "request refused" (no or another token) or "malformed request"
  };
  // Reads one request text; only one that carries `token` is accepted. Nesting deeper than
  // kMaxRequestDepth is malformed, whatever else the text holds.
  static Parsed parse_request(std::string_view text, std::string_view token);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  void serve(const std::string& kind, const std::string& name, json args, Reply reply);

  WebKitUserContentManager* manager_;
  std::string token_;
  Dispatcher& dispatcher_;
  ShellOps& shell_;
  std::function<void()> before_request_;
};

}  // namespace kvl::platform
