// Native message boxes and file choosers for the page's dialog operations.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"

namespace kvl::platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct FileDialogRequest {
  std::optional<std::string> title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
  bool multiple = false;   // open only
  bool directory = false;  // open only
};

// The words a file chooser shows. GTK's own words follow the system's language, not the
// program's, so every one is given: the page's title when it names one.
struct ChooserWords {
  std::string title;
  std::string accept;
  std::string cancel;
};
ChooserWords chooser_words(const FileDialogRequest& request, bool saving);

// Shows a message box and returns at once; the box closes by itself when answered.
void show_message(GtkWindow* parent, const std::string& message,
                  const std::optional<std::string>& title);

// Asks OK or Cancel; `done` gets true only for OK.
void ask_confirm(GtkWindow* parent, const std::string& message,
                 const std::optional<std::string>& title, std::function<void(bool)> done);

// `done` gets the chosen path, a list of paths (multiple) or null when cancelled.
void choose_open(GtkWindow* parent, const FileDialogRequest& request,
                 std::function<void(json)> done);
void choose_save(GtkWindow* parent, const FileDialogRequest& request,
                 std::function<void(json)> done);

}  // namespace kvl::platform
