#include "platform/linux/app_host.h"

#include "lib/bridge_messages.h"
#include "platform/linux/main_thread.h"

namespace kvl::platform {

void WebViewHost::attach(WebKitWebView* view) {
  view_ = view;
  flush();
}

void WebViewHost::detach() {
  view_ = nullptr;
}

void WebViewHost::emit_event(std::string_view event, const json& payload) {
  post(event_message(event, payload));
}

void WebViewHost::channel_message(uint64_t channel, uint64_t index, std::string json_text) {
  post(channel_item_message(channel, index, json_text));
}

void WebViewHost::channel_end(uint64_t channel, uint64_t count) {
  post(channel_end_message(channel, count));
}

void WebViewHost::post(std::string message) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(message));
    if (flush_scheduled_) return;
    flush_scheduled_ = true;
  }
  // Always a later turn, even from the main thread: a burst becomes one script.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        static_cast<WebViewHost*>(self)->flush();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void WebViewHost::flush() {
  std::vector<std::string> batch;
  {
    std::lock_guard lock(mutex_);
    flush_scheduled_ = false;
    if (view_ == nullptr) return;  // kept until a view is attached
    batch.swap(queue_);
  }
  if (batch.empty()) return;
  // JSON text is a JavaScript expression; dump_json has made it valid UTF-8.
  std::string script = "(function(r){if(typeof r!=='function')return;";
  for (const std::string& message : batch) script += "r(" + message + ");";
  script += "})(window.__KVL_RECV__);";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace kvl::platform
