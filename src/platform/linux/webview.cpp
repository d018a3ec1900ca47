#include "platform/linux/webview.h"

#include <cstdio>

#include "platform/linux/opener.h"
#include "platform/linux/scheme.h"

namespace kvl::platform {
namespace {

bool is_web_link(const char* uri) {
  if (uri == nullptr) return false;
  GCharPtr scheme(g_uri_parse_scheme(uri));
  return scheme && (g_ascii_strcasecmp(scheme.get(), "http") == 0 ||
                    g_ascii_strcasecmp(scheme.get(), "https") == 0);
}

void open_outside(const char* uri, GtkWindow* parent) {
  open_link(uri, parent, [](std::optional<std::string> error) {
    if (error) std::fprintf(stderr, "kinvale: could not open a link: %s\n", error->c_str());
  });
}

GObjectPtr<WebKitWebContext> make_context(const WebViewFolders& folders) {
  GObjectPtr<WebKitWebsiteDataManager> data;
  if (folders.data.empty()) {
    data = adopt(webkit_website_data_manager_new_ephemeral());
  } else {
    data = adopt(webkit_website_data_manager_new("base-data-directory", folders.data.c_str(),
                                                 "base-cache-directory", folders.cache.c_str(),
                                                 nullptr));
  }
  auto context = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  register_app_scheme(context.get());
  return context;
}

// A new page: nothing the page before it posted ahead of a message will be named any more.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) forget_posted_requests();
}

}  // namespace

WebView::WebView(const WebViewFolders& folders, WebKitUserContentManager* content,
                 GtkWindow* parent)
    : context_(make_context(folders)), parent_(parent) {
  // The player page plays with sound without waiting for a click.
  auto policies =
      adopt(webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                              "user-content-manager", content, "website-policies",
                                              policies.get(), nullptr));
  view_ = GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(widget)));
  WebKitSettings* settings = webkit_web_view_get_settings(view_.get());
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // Until the page paints, the view shows the page's own boot colour for the light or dark
  // mode the page will see, so the window never flashes white or another shade.
  gboolean prefer_dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark,
               nullptr);
  const GdkRGBA boot = prefer_dark ? GdkRGBA{0x12 / 255.0, 0x0e / 255.0, 0x0c / 255.0, 1.0}
                                   : GdkRGBA{0xfb / 255.0, 0xf7 / 255.0, 0xf3 / 255.0, 1.0};
  webkit_web_view_set_background_color(view_.get(), &boot);
  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_.get(), "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   this);
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
}

WebView::~WebView() {
  g_signal_handlers_disconnect_by_data(view_.get(), this);
}

void WebView::load(const std::string& uri) {
  page_ = uri;
  webkit_web_view_load_uri(view_.get(), uri.c_str());
}

// Frames load through navigation actions too and are not told apart there, so the top-level
// check happens on the main resource's response; links meant for a new window never open one.
gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Local files (a dropped file, say) and foreign schemes never replace the page.
      if (uri != nullptr && (g_ascii_strncasecmp(uri, "file:", 5) == 0 ||
                             (g_str_has_prefix(uri, "kvl:") && !is_app_uri(uri)))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_web_link(uri)) open_outside(uri, self->parent_);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri =
          webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (is_app_uri(uri)) return FALSE;
      if (is_web_link(uri)) open_outside(uri, self->parent_);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* WebView::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // window.open never makes a second window
}

void WebView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // Reload rather than leave a dead window; a page that keeps crashing at once gets a pause
  // between tries instead of a busy loop.
  const auto now = std::chrono::steady_clock::now();
  self->quick_crashes_ =
      now - self->last_crash_ < std::chrono::seconds(10) ? self->quick_crashes_ + 1 : 0;
  self->last_crash_ = now;
  const guint delay_ms = self->quick_crashes_ < 3 ? 0 : 5000;
  std::fprintf(stderr, "kinvale: the web process ended (%s); reloading\n",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
  g_timeout_add(
      delay_ms,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<WebView*>(data);
        webkit_web_view_load_uri(self->view_.get(), self->page_.c_str());
        return G_SOURCE_REMOVE;
      },
      self);
}

}  // namespace kvl::platform
