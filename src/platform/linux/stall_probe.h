// A probe for benches of how smooth the window stays. With KVL_STALL_PROBE and KVL_TRACE_FILE
// set, a 5 ms timer on the window's thread traces every gap over 40 ms ("stall main <ms>"),
// and a page script traces the page's animation-frame and timer gaps over 40 ms ("stall raf
// <ms>", "stall timer <ms>"). Without KVL_STALL_PROBE it does nothing.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>

namespace kvl::platform {

class StallProbe {
 public:
  explicit StallProbe(WebKitUserContentManager* manager);
  ~StallProbe();
  StallProbe(const StallProbe&) = delete;
  StallProbe& operator=(const StallProbe&) = delete;

 private:
  static gboolean on_tick(gpointer self);
  static void on_page_gap(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);

  WebKitUserContentManager* manager_ = nullptr;
  guint timer_ = 0;
  std::int64_t last_us_ = 0;
};

}  // namespace kvl::platform
