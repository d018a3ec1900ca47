// Handing work to the GTK main thread, which owns the window, the webview and every reply.
#pragma once

#include <functional>

namespace kvl::platform {

// Runs `work` on the main thread: at once when called there, otherwise on its next loop turn.
void run_on_main(std::function<void()> work);

}  // namespace kvl::platform
