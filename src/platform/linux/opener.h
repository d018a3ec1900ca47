// Handing links and folders to the system's default handlers.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace kvl::platform {

// The page may open only these: http, https, mailto and tel.
bool is_openable_link(const std::string& url);

// Calls `done` on the main thread with nullopt on success, else the error text.
using OpenDone = std::function<void(std::optional<std::string> error)>;

// Opens the link with the system's default handler; other schemes are refused.
void open_link(const std::string& url, GtkWindow* parent, OpenDone done);

// Shows the item selected in the file manager (org.freedesktop.FileManager1), or opens its
// folder when no file manager offers that.
void reveal_item(const std::string& path, GtkWindow* parent, OpenDone done);

}  // namespace kvl::platform
