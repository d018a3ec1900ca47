#include "platform/linux/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "lib/secret_store.h"
#include "lib/setup.h"
#include "platform/folders.h"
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
    shell_ = std::make_unique<ShellOps>(*window_);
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

  // A signal closes the window like its close button; the state is saved on the way.
  void close() {
    if (window_open_) {
      window_->close();
    } else {
      gtk_main_quit();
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
  AppContext context = build_app_context();
  set_secret_backend(make_libsecret_backend());

  // Lives until the process ends: task commands still waiting on the network hold on to the
  // dispatcher and end with the process, as they would anywhere else.
  auto* app = new App(std::move(context), wiring);
  app->start();
  gtk_main();
  std::fflush(nullptr);
  std::quick_exit(0);
}

}  // namespace kvl::platform
