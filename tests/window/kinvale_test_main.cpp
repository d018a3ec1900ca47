// kinvale-test: the program as shipped, plus "--endpoint NAME=URL" so a real window can run
// against the fake services, "--hold-store-writes-while PATH": each store write waits while
// PATH exists, as behind a long read of a slow folder, and "--note-dialogs PATH": each native
// dialog that opens is noted in PATH (its title, its buttons' words and its file filters) and is
// cancelled once "PATH.close" exists. Test-only; never installed.
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "commands/register.h"
#include "embed/player_server.h"
#include "harness/endpoint_option.h"
#include "platform/linux/shell.h"

namespace {

// One line per dialog: "title=<title> buttons=<words>,… filters=<names>,…". Read from the
// dialog's own widgets, as GTK draws them, not from what was asked for.
std::string dialog_note(GtkDialog* dialog) {
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  std::string note = std::string("title=") + (title != nullptr ? title : "") + " buttons=";
  bool first = true;
  for (int response :
       {GTK_RESPONSE_ACCEPT, GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, GTK_RESPONSE_CLOSE}) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
    if (button == nullptr || !GTK_IS_BUTTON(button)) continue;
    const char* label = gtk_button_get_label(GTK_BUTTON(button));
    note += (first ? "" : ",") + std::string(label != nullptr ? label : "");
    first = false;
  }
  note += " filters=";
  if (GTK_IS_FILE_CHOOSER(dialog)) {
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = filters; f != nullptr; f = f->next) {
      const char* name = gtk_file_filter_get_name(GTK_FILE_FILTER(f->data));
      note += std::string(f == filters ? "" : ",") + (name != nullptr ? name : "");
    }
    g_slist_free(filters);
  }
  return note;
}

gboolean note_dialogs(gpointer data) {
  const auto& file = *static_cast<std::filesystem::path*>(data);
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (!GTK_IS_DIALOG(w->data) || !gtk_widget_get_mapped(GTK_WIDGET(w->data))) continue;
    auto* dialog = GTK_DIALOG(w->data);
    if (g_object_get_data(G_OBJECT(dialog), "kvl-noted") == nullptr) {
      g_object_set_data(G_OBJECT(dialog), "kvl-noted", dialog);
      std::ofstream(file, std::ios::app) << dialog_note(dialog) << "\n";
    } else if (std::filesystem::exists(file.string() + ".close")) {
      gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
    }
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path hold_writes;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string problem;
    if (arg == "--hold-store-writes-while" && i + 1 < argc) {
      hold_writes = argv[++i];
    } else if (arg == "--note-dialogs" && i + 1 < argc) {
      // Runs once the window's loop does.
      g_timeout_add(100, note_dialogs, new std::filesystem::path(argv[++i]));
    } else {
      problem = arg == "--endpoint" && i + 1 < argc
                    ? kvl::harness::apply_endpoint_option(argv[++i])
                    : "unknown option \"" + arg + "\"";
    }
    if (!problem.empty()) {
      std::cerr << "kinvale-test: " << problem << "\n";
      return 2;
    }
  }
  return kvl::platform::run_app({
      .register_commands =
          [hold_writes](kvl::Dispatcher& dispatcher) {
            kvl::register_all_commands(dispatcher);
            if (hold_writes.empty()) return;
            dispatcher.set_handler(
                "tavsync_write", [hold_writes, write = dispatcher.handler("tavsync_write")](
                                     const kvl::Args& args, kvl::AppHost& app) {
                  while (std::filesystem::exists(hold_writes)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                  }
                  return write(args, app);
                });
          },
      .after_setup = [] { (void)kvl::embed::ensure_player_server(); },
  });
}
