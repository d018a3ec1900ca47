// What the application is built from: its fixed configuration and the per-launch bridge token.
#pragma once

#include <string>

namespace kvl::platform {

struct WindowConfig {
  std::string label = "main";
  std::string title = "KVL Kinvale v0.6.12";
  int width = 1320;  // logical pixels
  int height = 860;
  int min_width = 360;
  int min_height = 560;
  std::string page = "kvl://app/index.html";
};

struct AppContext {
  std::string identifier = "com.brindlewood.kinvale";
  WindowConfig window;
  // Known only to the top-level page's bridge script; requests without it are refused.
  std::string bridge_token;
};

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. Ends the
// process when the thread cannot be created ("unable to create thread with 8MiB stack") or
// when building fails there (one line on standard error, exit status 101).
AppContext build_app_context();

}  // namespace kvl::platform
