// The desktop shell: window, webview, bridge and the setup step. Only this folder knows GTK.
#pragma once

namespace kvl::platform {

// Builds the application and runs the window event loop; returns the process exit status.
int run_app();

}  // namespace kvl::platform
