// The webview that shows the interface: its own website-data folders, the app scheme,
// autoplay, the navigation rules and recovery from a crashed web process.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/linux/gobject_ptr.h"

namespace kvl::platform {

struct WebViewFolders {
  // Local storage and the like, then caches; both apart from the application data folder so
  // they never make it look used. Empty paths give an ephemeral session.
  std::filesystem::path data;
  std::filesystem::path cache;
};

class WebView {
 public:
  WebView(const WebViewFolders& folders, WebKitUserContentManager* content, GtkWindow* parent);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  WebKitWebView* view() const { return view_.get(); }
  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  void load(const std::string& uri);

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);

  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitWebView> view_;
  GtkWindow* parent_;
  std::string page_;
  std::chrono::steady_clock::time_point last_crash_{};
  int quick_crashes_ = 0;
};

}  // namespace kvl::platform
