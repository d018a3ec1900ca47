// Native -> page messages for the desktop window: queued from any thread, delivered to
// window.__KVL_RECV__ on the main thread, one script per loop turn, in the order sent.
#pragma once

#include <webkit2/webkit2.h>

#include <mutex>
#include <string>
#include <vector>

#include "lib/dispatcher.h"

namespace kvl::platform {

class WebViewHost : public AppHost {
 public:
  // Main thread only. Messages queued before a view is attached wait for it.
  void attach(WebKitWebView* view);
  void detach();

  void emit_event(std::string_view event, const json& payload) override;
  void channel_message(uint64_t channel, uint64_t index, std::string json_text) override;
  void channel_end(uint64_t channel, uint64_t count) override;

 private:
  void post(std::string message);
  void flush();

  WebKitWebView* view_ = nullptr;  // main thread only; the window owns it
  std::mutex mutex_;
  std::vector<std::string> queue_;
  bool flush_scheduled_ = false;
};

}  // namespace kvl::platform
