#include "platform/linux/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include "lib/secret_store.h"
#include "lib/setup.h"
#include "platform/folders.h"
#include "platform/instance_lock.h"
#include "platform/linux/app_context.h"
#include "platform/linux/app_host.h"
#include "platform/linux/bridge.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/shell_ops.h"
#include "platform/linux/stall_probe.h"
#include "platform/linux/webview.h"
#include "platform/linux/window.h"
#include "platform/memory.h"
#include "platform/secret_store_libsecret.h"

namespace kvl::platform {
namespace {

// A closing window waits this long for the page to write what it holds, then as long again for
// the store commands already accepted (a write may wait behind a long read).
constexpr guint kPageCloseLimitMs = 10'000;
constexpr std::chrono::milliseconds kStoreDrainLimit{10'000};

// Taken before any window or command: a second program on the folder stops here.
std::optional<InstanceLock> instance;

class App {
 public:
  App(AppContext context, const AppWiring& wiring)
      : context_(std::move(context)), wiring_(wiring), dispatcher_(host_) {
    if (wiring_.register_commands) wiring_.register_commands(dispatcher_);
    dispatcher_.set_after_task(return_free_memory);
  }

  void start() {
    auto folders = known_folders();
    std::filesystem::path config;
    WebViewFolders web_folders;
    if (folders) {
      config = folders->config / context_.identifier;
      web_folders = {config / "webkit", folders->cache / context_.identifier / "webkit"};
    }
    // Without a home folder nothing is kept (and the setup step stops the program anyway).
    window_ = std::make_unique<MainWindow>(context_.window,
                                           config.empty() ? config : config / ".window-state.json",
                                           [this] { on_window_closed(); });
    // The close button hides the window; it ends once the page has written what it holds.
    g_signal_connect(window_->gtk(), "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<App*>(self)->close();
                       return TRUE;
                     }),
                     this);
    shell_ = std::make_unique<ShellOps>(*window_, [this] {
      if (closing_) end_close();
    });
    content_ = adopt(webkit_user_content_manager_new());
    bridge_ = std::make_unique<Bridge>(content_.get(), context_.bridge_token, dispatcher_, *shell_,
                                       [this] { ensure_setup(); });
    stall_probe_ = std::make_unique<StallProbe>(content_.get());
    webview_ = std::make_unique<WebView>(web_folders, content_.get(), window_->gtk());
    host_.attach(webview_->view());
    window_->set_content(webview_->widget());
    window_->show();
    webview_->load(context_.window.page);

    // The setup step runs first thing once the loop turns, before any request can arrive.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
          static_cast<App*>(self)->ensure_setup();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      g_unix_signal_add(
          signal,
          [](gpointer self) -> gboolean {
            static_cast<App*>(self)->close();
            return G_SOURCE_CONTINUE;
          },
          this);
    }
  }

  // The close button or a signal: the window goes off the screen at once, and the page is told
  // so that its pending saves and sync writes are asked before the program ends. Asked again
  // while waiting, the wait ends.
  void close() {
    if (!window_open_) {
      gtk_main_quit();
      return;
    }
    if (closing_) {
      end_close();
      return;
    }
    closing_ = true;
    // A start from now on waits for this program's last writes instead of being turned away.
    if (instance) instance->mark_closing();
    window_->hide();
    host_.emit_event("window-closing", nullptr);
    g_timeout_add(
        kPageCloseLimitMs,
        [](gpointer self) -> gboolean {
          static_cast<App*>(self)->end_close();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // After the event loop: the store commands the page asked still run, within a bound.
  void drain_store_commands() {
    if (!dispatcher_.drain_ordered(kStoreDrainLimit)) {
      std::fputs("kinvale: store commands still running at exit\n", stderr);
    }
  }

 private:
  void ensure_setup() {
    if (setup_done_) return;
    setup_done_ = true;
    auto folders = known_folders();
    auto result = run_setup(folders ? std::optional(folders->data) : std::nullopt);
    if (!result.ok()) {
      std::fprintf(stderr, "Failed to setup app: %s\n", result.error().message.c_str());
      std::exit(1);
    }
    if (wiring_.after_setup) wiring_.after_setup();
  }

  void end_close() {
    if (window_open_) window_->close();
  }

  void on_window_closed() {
    window_open_ = false;
    host_.detach();
    gtk_main_quit();
  }

  AppContext context_;
  AppWiring wiring_;
  WebViewHost host_;
  Dispatcher dispatcher_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<ShellOps> shell_;
  GObjectPtr<WebKitUserContentManager> content_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<StallProbe> stall_probe_;
  std::unique_ptr<WebView> webview_;
  bool setup_done_ = false;
  bool window_open_ = true;
  bool closing_ = false;
};

}  // namespace

int run_app(const AppWiring& wiring) {
  limit_allocator_retention();
  g_set_prgname("kinvale");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("kinvale: cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)\n", stderr);
    return 1;
  }
  g_set_application_name("KVL Kinvale");
  if (auto folders = known_folders(); folders && !folders->data.empty()) {
    const std::filesystem::path data_folder = folders->data / k_app_identifier;
    // The lock file would make a new folder look used: what the sibling program left comes
    // over first.
    if (needs_carry_over(data_folder)) prepare_data_folder(data_folder);
    auto locked = lock_data_folder(data_folder, kClosingWaitLimit, [&] {
      std::fprintf(stderr, "kinvale: waiting for the closing program to finish with %s\n",
                   data_folder.c_str());
    });
    if (auto* refusal = std::get_if<std::string>(&locked)) {
      std::fprintf(stderr, "kinvale: %s\n", refusal->c_str());
      // Started from a launcher nobody reads stderr: the refusal is said in a box of its own.
      GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                              GTK_BUTTONS_NONE, "%s", refusal->c_str());
      // GTK's own "Close" follows the system's language, not the program's.
      gtk_dialog_add_button(GTK_DIALOG(box), "닫기", GTK_RESPONSE_CLOSE);
      gtk_window_set_title(GTK_WINDOW(box), "Kinvale");
      gtk_dialog_run(GTK_DIALOG(box));
      gtk_widget_destroy(box);
      return 1;
    }
    instance.emplace(std::move(std::get<InstanceLock>(locked)));
    if (!instance->note().empty()) std::fprintf(stderr, "kinvale: %s\n", instance->note().c_str());
  }
  AppContext context = build_app_context();
  set_secret_backend(make_libsecret_backend());

  // Lives until the process ends: task commands still waiting on the network hold on to the
  // dispatcher and end with the process, as they would anywhere else; store commands are
  // drained first.
  auto* app = new App(std::move(context), wiring);
  app->start();
  gtk_main();
  if (instance) instance->mark_closing();
  app->drain_store_commands();
  // The writes the drain waited for are done, or past their bound: the next start may begin.
  // Let go now, not when the last thread ends, which a worker stuck in a stalled drive delays.
  if (instance) instance->release();
  std::fflush(nullptr);
  std::quick_exit(0);
}

}  // namespace kvl::platform
