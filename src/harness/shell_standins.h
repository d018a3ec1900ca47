// The shell operations as kvl-harness answers them: no real clipboard, browser or dialogs.
// What the page did is kept for the tests to read; dialog answers come from a queue the
// tests fill.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatcher.h"

namespace kvl::harness {

class ShellStandIns {
 public:
  // Answers one shell operation; unknown operations and bad arguments answer an error text.
  Answer call(std::string_view op, const json& args);

  // Each open, save or confirm dialog takes the next answer (default null, or false).
  void add_dialog_answers(json answers);
  json opened_urls();
  json clipboard();

 private:
  json next_dialog_answer();

  std::mutex mutex_;
  std::vector<std::string> opened_urls_;
  std::optional<std::string> clipboard_;
  std::deque<json> dialog_answers_;
  bool fullscreen_ = false;
};

// Whether open_url may hand `url` to the system: http, https, mailto and tel only.
bool is_openable_url(std::string_view url);

}  // namespace kvl::harness
