// The desktop shell: window, webview, bridge and the setup step. Only this folder knows GTK.
#pragma once

#include <functional>

#include "lib/dispatcher.h"

namespace kvl::platform {

// What the program hands the shell: the feature handlers and the services started once the
// data folder is fixed.
struct AppWiring {
  std::function<void(Dispatcher&)> register_commands;
  std::function<void()> after_setup;
};

// Builds the application and runs the window event loop until the main window closes; returns
// the process exit status.
int run_app(const AppWiring& wiring);

}  // namespace kvl::platform
