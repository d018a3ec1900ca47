/*
 * Measures stalls only when KVL_STALL_PROBE is non-empty. The constructor then starts a 5 ms timer
 * on the main loop and injects a top-frame script that posts its own frame and timer gaps through
 * the "kvlstall" handler. Both paths end in trace_line under the "stall" event, with the source
 * and the gap in milliseconds. The destructor undoes the timer, handler and signal only when the
 * constructor set them up.
 */
#include "platform/linux/stall_probe.h"

#include <cstdlib>
#include <string>

#include "platform/linux/gobject_ptr.h"
#include "platform/linux/trace.h"

namespace kvl::platform {
namespace {

// Must match the handler name in the page script and the signal detail
// "script-message-received::kvlstall".
constexpr const char* kHandler = "kvlstall";
constexpr guint kTickMs = 5;
constexpr std::int64_t kGapMs = 40;

// Gaps of the page's frames and of a 5 ms timer; only gaps are posted, so the probe itself
// costs the page next to nothing.
constexpr const char* kPageScript = R"JS((function () {
  var post = function (kind, gap) {
    window.webkit.messageHandlers.kvlstall.postMessage(kind + ' ' + Math.round(gap));
  };
  var lastFrame = performance.now();
  var frame = function () {
    var now = performance.now();
    if (now - lastFrame > 40) post('raf', now - lastFrame);
    lastFrame = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  var lastTick = performance.now();
  setInterval(function () {
    var now = performance.now();
    if (now - lastTick > 45) post('timer', now - lastTick);
    lastTick = now;
  }, 5);
})();)JS";

}  // namespace

StallProbe::StallProbe(WebKitUserContentManager* manager) {
  const char* on = std::getenv("KVL_STALL_PROBE");
  // Returning here leaves `manager_` null, which is what makes the destructor do nothing.
  if (on == nullptr || on[0] == '\0') return;
  manager_ = manager;
  // Seeded so the first tick measures from construction rather than from zero.
  last_us_ = g_get_monotonic_time();
  timer_ = g_timeout_add(kTickMs, on_tick, this);
  g_signal_connect(manager_, "script-message-received::kvlstall", G_CALLBACK(on_page_gap), this);
  webkit_user_content_manager_register_script_message_handler(manager_, kHandler);
  WebKitUserScript* script =
      webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager_, script);
  webkit_user_script_unref(script);
}

StallProbe::~StallProbe() {
  if (manager_ == nullptr) return;
  g_source_remove(timer_);
  webkit_user_content_manager_unregister_script_message_handler(manager_, kHandler);
  g_signal_handlers_disconnect_by_data(manager_, this);
}

gboolean StallProbe::on_tick(gpointer data) {
  auto* self = static_cast<StallProbe*>(data);
  const std::int64_t now = g_get_monotonic_time();
  // Microseconds are truncated to whole milliseconds: a 40,900 us gap reads 40 and is not traced,
  // while 47,900 us reads 47 and is.
  const std::int64_t gap_ms = (now - self->last_us_) / 1000;
  if (gap_ms > kGapMs) trace_line("stall", "main", std::to_string(gap_ms));
  self->last_us_ = now;
  return G_SOURCE_CONTINUE;
}

void StallProbe::on_page_gap(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The script posts "<kind> <gap>", e.g. "raf 52", which becomes the trace "stall raf 52".
  if (!jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  std::string line = text.get();
  auto space = line.find(' ');
  // Text without a space is ignored.
  if (space == std::string::npos) return;
  trace_line("stall", line.substr(0, space), line.substr(space + 1));
}

}  // namespace kvl::platform
