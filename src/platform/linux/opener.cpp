/*
 * Hands web links and file locations to the desktop. A link goes to the default handler for its
 * URI. Revealing an item first asks the session's file manager over D-Bus to show it selected, and
 * falls back to opening its folder. Each operation is asynchronous: its OpenDone is moved to the
 * heap, passed as callback data, and freed by the step that finally calls it. Reveal carries both
 * URIs and the parent window through the D-Bus steps, so any failure can still open the folder.
 */
#include "platform/linux/opener.h"

#include <gio/gio.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "platform/linux/gobject_ptr.h"

namespace kvl::platform {
namespace {

// The context ties the launch to the parent's display, or to the default display; with no display
// the launch goes ahead without a context.
GObjectPtr<GAppLaunchContext> launch_context(GtkWindow* parent) {
  GdkDisplay* display =
      parent != nullptr ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
  if (display == nullptr) return nullptr;
  return GObjectPtr<GAppLaunchContext>(
      G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
}

void launch_uri(const std::string& uri, GtkWindow* parent, OpenDone done) {
  auto context = launch_context(parent);
  // The heap OpenDone is freed in this callback after it is called with nullopt or the GLib error
  // text.
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), context.get(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<OpenDone> done(static_cast<OpenDone*>(data));
        ErrorSlot error;
        if (!g_app_info_launch_default_for_uri_finish(result, error.out())) {
          (*done)(std::string(error.message()));
        } else {
          (*done)(std::nullopt);
        }
      },
      new OpenDone(std::move(done)));
}

// Empty when the path cannot be turned into a file URI.
std::string file_uri(const std::filesystem::path& path) {
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

struct Reveal {
  std::string item_uri;
  std::string folder_uri;
  GtkWindow* parent;
  OpenDone done;
};

void open_folder_instead(std::unique_ptr<Reveal> reveal) {
  launch_uri(reveal->folder_uri, reveal->parent, std::move(reveal->done));
}

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  // Any D-Bus failure, including no file manager on the bus or no reply within the 5000 ms
  // timeout, falls back to opening the folder.
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply == nullptr) {
    open_folder_instead(std::move(reveal));
    return;
  }
  g_variant_unref(reply);
  reveal->done(std::nullopt);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  auto connection = adopt(g_bus_get_finish(result, nullptr));
  if (!connection) {
    open_folder_instead(std::move(reveal));
    return;
  }
  // ShowItems takes a null-terminated list of URIs and a startup id, which is left empty here.
  std::array<const char*, 2> uris = {reveal->item_uri.c_str(), nullptr};
  g_dbus_connection_call(connection.get(), "org.freedesktop.FileManager1",
                         "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                         "ShowItems", g_variant_new("(^ass)", uris.data(), ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items, reveal.release());
}

}  // namespace

bool is_openable_link(const std::string& url) {
  GCharPtr scheme(g_uri_parse_scheme(url.c_str()));
  // A URL with no parsable scheme, such as a bare path, is refused; the scheme comparison ignores
  // case.
  if (!scheme) return false;
  static constexpr std::array<const char*, 4> kAllowed = {"http", "https", "mailto", "tel"};
  for (const char* allowed : kAllowed) {
    if (g_ascii_strcasecmp(scheme.get(), allowed) == 0) return true;
  }
  return false;
}

void open_link(const std::string& url, GtkWindow* parent, OpenDone done) {
  if (!is_openable_link(url)) {
    done("only http, https, mailto and tel links can be opened: " + url);
    return;
  }
  launch_uri(url, parent, std::move(done));
}

void reveal_item(const std::string& path, GtkWindow* parent, OpenDone done) {
  std::filesystem::path item(path);
  std::error_code ec;
  // Only an absolute path that exists now may be revealed; a relative path is refused, not
  // resolved.
  if (!item.is_absolute() || !std::filesystem::exists(item, ec)) {
    done("no such file or folder: " + path);
    return;
  }
  auto* reveal = new Reveal{file_uri(item), file_uri(item.parent_path()), parent, std::move(done)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, reveal);
}

}  // namespace kvl::platform
