// The page's shell operations: links, clipboard, dialogs and window control.
#pragma once

#include <functional>
#include <string_view>

#include "lib/dispatcher.h"
#include "lib/json.h"
#include "platform/linux/window.h"

namespace kvl::platform {

// Receives the operation's one answer, on the main thread.
using Reply = std::function<void(Answer)>;

class ShellOps {
 public:
  // `close_ready` runs when the page, told that the window is closing, has written what it held.
  ShellOps(MainWindow& window, std::function<void()> close_ready)
      : window_(window), close_ready_(std::move(close_ready)) {}

  // Runs operation `op` with the page's argument object; unknown names answer an error.
  void run(std::string_view op, const json& args, Reply reply);

 private:
  MainWindow& window_;
  std::function<void()> close_ready_;
};

}  // namespace kvl::platform
