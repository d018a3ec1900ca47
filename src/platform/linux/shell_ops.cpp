/*
 * Maps the operation names the page sends to GTK actions and helpers for links, the clipboard,
 * message and file dialogs, and window control. The readers below turn the loose JSON arguments
 * into typed values before anything is done. Some branches answer at once. Others hand `reply` to
 * a helper or a GTK callback that answers later. `close_ready_` ties the page's "written what it
 * held" answer back to the shell's closing sequence.
 */
#include "platform/linux/shell_ops.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "platform/linux/dialogs.h"
#include "platform/linux/opener.h"

namespace kvl::platform {
namespace {

// Argument readers: a wrong type reads as absent, and a required one that is absent answers
// "<op>: missing <key>".
std::optional<std::string> opt_string(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Absent keys, non-boolean values and false all read as false, so "multiple": "true" (a string)
// does not turn the option on.
bool flag(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

Answer missing(std::string_view op, const char* key) {
  return Answer::error(std::string(op) + ": missing " + key);
}

// Non-object filter entries and non-string extensions are skipped, a nameless filter gets the name
// "", and a filter with no usable extension is dropped. For example,
// [{"name":"Images","extensions":["png",3]}] keeps one filter with only "png".
FileDialogRequest file_request(const json& args) {
  FileDialogRequest request;
  request.title = opt_string(args, "title");
  request.default_path = opt_string(args, "defaultPath");
  request.multiple = flag(args, "multiple");
  request.directory = flag(args, "directory");
  auto filters = args.find("filters");
  if (filters != args.end() && filters->is_array()) {
    for (const json& f : *filters) {
      if (!f.is_object()) continue;
      FileFilter filter{opt_string(f, "name").value_or(""), {}};
      auto extensions = f.find("extensions");
      if (extensions != f.end() && extensions->is_array()) {
        for (const json& e : *extensions) {
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
        }
      }
      if (!filter.extensions.empty()) request.filters.push_back(std::move(filter));
    }
  }
  return request;
}

// Turns the opener's outcome into one answer: an error text becomes an error answer, and success
// answers null.
OpenDone answer_when_opened(Reply reply) {
  return [reply = std::move(reply)](std::optional<std::string> error) {
    reply(error ? Answer::error(*error) : Answer::null());
  };
}

}  // namespace

void ShellOps::run(std::string_view op, const json& raw_args, Reply reply) {
  static const json kEmpty = json::object();
  // Arguments that are not an object (null, an array) read as an empty object, so each required
  // key reports "<op>: missing <key>" instead of failing inside find.
  const json& args = raw_args.is_object() ? raw_args : kEmpty;
  GtkWindow* parent = window_.gtk();

  if (op == "open_url") {
    auto url = opt_string(args, "url");
    if (!url) return reply(missing(op, "url"));
    open_link(*url, parent, answer_when_opened(std::move(reply)));
  } else if (op == "reveal_item_in_dir") {
    auto path = opt_string(args, "path");
    if (!path) return reply(missing(op, "path"));
    reveal_item(*path, parent, answer_when_opened(std::move(reply)));
  } else if (op == "clipboard_read_text") {
    // The C callback carries only a gpointer, so the Reply is moved to the heap here and freed by
    // the unique_ptr in the callback after its single answer. A null text answers null.
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
          (*reply)(text != nullptr ? Answer::value(json(text)) : Answer::null());
        },
        new Reply(std::move(reply)));
  } else if (op == "clipboard_write_text") {
    auto text = opt_string(args, "text");
    if (!text) return reply(missing(op, "text"));
    // The length is passed explicitly, so the text is not measured up to its first NUL.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->data(),
                           static_cast<gint>(text->size()));
    reply(Answer::null());
  } else if (op == "dialog_message") {
    auto message = opt_string(args, "message");
    if (!message) return reply(missing(op, "message"));
    show_message(parent, *message, opt_string(args, "title"));
    reply(Answer::null());
  } else if (op == "dialog_confirm") {
    auto message = opt_string(args, "message");
    if (!message) return reply(missing(op, "message"));
    ask_confirm(parent, *message, opt_string(args, "title"),
                [reply = std::move(reply)](bool ok) { reply(Answer::value(json(ok))); });
  } else if (op == "dialog_open" || op == "dialog_save") {
    // Shared by both file dialogs; whatever JSON the chooser hands back is answered as the value
    // unchanged.
    auto done = [reply = std::move(reply)](json chosen) { reply(Answer::value(chosen)); };
    if (op == "dialog_open") {
      choose_open(parent, file_request(args), std::move(done));
    } else {
      choose_save(parent, file_request(args), std::move(done));
    }
  } else if (op == "window_set_title") {
    auto title = opt_string(args, "title");
    if (!title) return reply(missing(op, "title"));
    window_.set_title(*title);
    reply(Answer::null());
  } else if (op == "window_set_fullscreen") {
    auto it = args.find("fullscreen");
    // A present but non-boolean value is reported as missing too.
    if (it == args.end() || !it->is_boolean()) return reply(missing(op, "fullscreen"));
    window_.set_fullscreen(it->get<bool>());
    reply(Answer::null());
  } else if (op == "window_is_fullscreen") {
    reply(Answer::value(json(window_.is_fullscreen())));
  } else if (op == "window_toggle_maximize") {
    window_.toggle_maximize();
    reply(Answer::null());
  } else if (op == "window_start_dragging") {
    window_.start_dragging();
    reply(Answer::null());
  } else if (op == "window_close_ready") {
    // The answer goes out before `close_ready_`. In the shell that callback ends a pending close,
    // which detaches the host once the window closes. When no close is under way, it does nothing.
    reply(Answer::null());
    if (close_ready_) close_ready_();
  } else {
    reply(Answer::error("unknown shell operation " + std::string(op)));
  }
}

}  // namespace kvl::platform
