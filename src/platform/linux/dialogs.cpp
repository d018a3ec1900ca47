/*
 * Builds the native message boxes and GTK file choosers behind the page's dialog operations. Each
 * public call shows its dialog and returns at once, and the answer comes back through a callback
 * once the user responds. Message boxes get explicit buttons and a title. File choosers get their
 * words from chooser_words, any-case extension filters, and a starting folder or name taken from
 * the default path. Each open chooser is kept alive by a heap Chooser, which its response handler
 * takes over and frees.
 */
#include "platform/linux/dialogs.h"

#include <filesystem>

#include "platform/linux/gobject_ptr.h"

namespace kvl::platform {
namespace {
namespace fs = std::filesystem;

// Builds a modal box that is not yet shown and has only the buttons added here, so pressing one
// gives exactly GTK_RESPONSE_CANCEL or GTK_RESPONSE_OK; closing the box any other way gives
// another id.
GtkWidget* message_box(GtkWindow* parent, GtkMessageType type, bool with_cancel,
                       const std::string& message, const std::optional<std::string>& title) {
  // "%s" keeps the page's text plain: no markup is interpreted.
  GtkWidget* box = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", message.c_str());
  // GTK's own "OK" and "Cancel" follow the system's language, not the program's.
  if (with_cancel) gtk_dialog_add_button(GTK_DIALOG(box), "취소", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), "확인", GTK_RESPONSE_OK);
  // A missing title becomes an empty one, not GTK's default.
  gtk_window_set_title(GTK_WINDOW(box), title ? title->c_str() : "");
  return box;
}

// "mp3" -> "*.[mM][pP]3": file names on Linux are case-sensitive, users' extensions are not.
std::string any_case_pattern(const std::string& extension) {
  // "*" and an empty extension both mean any file, so a "*" entry never becomes "*.[*]".
  if (extension == "*" || extension.empty()) return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      // Digits, dots and non-ASCII bytes are copied unchanged.
      pattern += c;
    }
  }
  return pattern;
}

// Each FileFilter becomes one named GTK filter with one pattern per extension, added in the page's
// order.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();  // floating; the chooser sinks it
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& extension : f.extensions) {
      gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Chooses where the chooser starts; lookup errors land in `ec` and count as "not there". Example:
// saving "/home/u/out.txt" with /home/u present starts in /home/u with "out.txt" filled in,
// whether or not the file exists; opening that path selects it only if it exists.
void apply_default_path(GtkFileChooser* chooser, const std::optional<std::string>& value,
                        bool saving) {
  if (!value || value->empty()) return;
  fs::path path(*value);
  std::error_code ec;
  // A directory only sets the starting folder: no name is suggested or selected.
  if (fs::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (path.has_parent_path() && fs::is_directory(path.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  }
  if (saving && path.has_filename()) {
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  } else if (fs::exists(path, ec)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

// A single choice gives a path string or null. Multiple choice gives an array, which is empty when
// GTK returns no names.
json chosen_paths(GtkFileChooser* chooser, bool multiple) {
  if (!multiple) {
    GCharPtr name(gtk_file_chooser_get_filename(chooser));
    return name ? json(std::string(name.get())) : json(nullptr);
  }
  json list = json::array();
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = names; item != nullptr; item = item->next) {
    list.push_back(std::string(static_cast<char*>(item->data)));
  }
  // Each name is copied into the json before the list and its strings are freed.
  g_slist_free_full(names, g_free);
  return list;
}

// Heap state of one open chooser. It holds the reference to the native dialog, so the dialog lives
// until the response handler deletes this.
struct Chooser {
  GObjectPtr<GtkFileChooserNative> dialog;
  bool multiple;
  std::function<void(json)> done;
};

void run_chooser(GtkWindow* parent, GtkFileChooserAction action, const FileDialogRequest& request,
                 std::function<void(json)> done) {
  const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  const ChooserWords words = chooser_words(request, saving);
  // Multiple selection applies only to opening, so a save chooser answers one path or null.
  auto* chooser =
      new Chooser{adopt(gtk_file_chooser_native_new(words.title.c_str(), parent, action,
                                                    words.accept.c_str(), words.cancel.c_str())),
                  request.multiple && !saving, std::move(done)};
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser->dialog.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser->dialog.get()), TRUE);
  gtk_file_chooser_set_select_multiple(fc, chooser->multiple);
  // Only save choosers ask before overwriting an existing file.
  gtk_file_chooser_set_do_overwrite_confirmation(fc, saving);
  add_filters(fc, request.filters);
  apply_default_path(fc, request.default_path, saving);
  g_signal_connect(chooser->dialog.get(), "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                     // The handler owns the Chooser from here. The Chooser, and with it the dialog
                     // reference, is freed when this lambda returns, after `done` has run.
                     std::unique_ptr<Chooser> chooser(static_cast<Chooser*>(data));
                     json answer = nullptr;
                     // Any response but accept, including cancel or closing the window, answers
                     // null.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       answer = chosen_paths(GTK_FILE_CHOOSER(dialog), chooser->multiple);
                     }
                     // Disconnecting first means a later response cannot reach the freed Chooser.
                     g_signal_handlers_disconnect_by_data(dialog, data);
                     chooser->done(std::move(answer));
                   }),
                   chooser);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser->dialog.get()));
}

}  // namespace

// Saving is checked before `directory`, so a save request ignores `directory`. A non-empty page
// title replaces only the title, never the button words.
ChooserWords chooser_words(const FileDialogRequest& request, bool saving) {
  ChooserWords words;
  if (saving) {
    words = {"저장", "저장", "취소"};
  } else if (request.directory) {
    words = {"폴더 선택", "선택", "취소"};
  } else {
    words = {"열기", "열기", "취소"};
  }
  if (request.title && !request.title->empty()) words.title = *request.title;
  return words;
}

void show_message(GtkWindow* parent, const std::string& message,
                  const std::optional<std::string>& title) {
  GtkWidget* box = message_box(parent, GTK_MESSAGE_INFO, false, message, title);
  // The box destroys itself on any response, and nothing is reported back.
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

void ask_confirm(GtkWindow* parent, const std::string& message,
                 const std::optional<std::string>& title, std::function<void(bool)> done) {
  GtkWidget* box = message_box(parent, GTK_MESSAGE_QUESTION, true, message, title);
  // `done` lives on the heap as the signal's data. The destroy notify deletes it whenever the
  // handler goes away, even if the box is destroyed without a response, and in that case `done`
  // never runs.
  g_signal_connect_data(
      box, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
        auto* callback = static_cast<std::function<void(bool)>*>(data);
        // `done` is moved out and the heap copy is emptied before the destroy below frees it, so
        // the answer is given only after the box is gone.
        auto answer = std::move(*callback);
        *callback = nullptr;
        gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `callback`
        // Only the OK button gives true; every other response gives false.
        if (answer) answer(response == GTK_RESPONSE_OK);
      }),
      new std::function<void(bool)>(std::move(done)),
      [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
      GConnectFlags{});
  gtk_widget_show(box);
}

void choose_open(GtkWindow* parent, const FileDialogRequest& request,
                 std::function<void(json)> done) {
  // A directory request chooses folders; otherwise it chooses files, and `multiple` may apply.
  run_chooser(
      parent,
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      request, std::move(done));
}

void choose_save(GtkWindow* parent, const FileDialogRequest& request,
                 std::function<void(json)> done) {
  run_chooser(parent, GTK_FILE_CHOOSER_ACTION_SAVE, request, std::move(done));
}

}  // namespace kvl::platform
