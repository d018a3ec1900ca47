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
  explicit ShellOps(MainWindow& window) : window_(window) {}

  // Runs operation `op` with the page's argument object; unknown names answer an error.
  void run(std::string_view op, const json& args, Reply reply);

 private:
  MainWindow& window_;
};

}  // namespace kvl::platform
