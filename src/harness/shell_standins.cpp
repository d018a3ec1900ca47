/*
 * Answers the page's shell operations without touching the system. Each call() runs under one
 * mutex, checks its string or boolean arguments, and records opened URLs, the clipboard text and
 * the fullscreen flag in members that opened_urls() and clipboard() read back for the tests.
 * Dialogs that need an answer pop the next entry from a queue that add_dialog_answers() fills, so
 * a test must queue its answers before the page opens the dialog.
 */
#include "harness/shell_standins.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kvl::harness {
namespace {

// The argument `key` as text, or nullopt when it is absent or not a string.
std::optional<std::string> text_arg(const json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Answer bad_argument(std::string_view op, std::string_view key, std::string_view wanted) {
  return Answer::error("shell operation " + std::string(op) + ": `" + std::string(key) +
                       "` must be " + std::string(wanted));
}

}  // namespace

bool is_openable_url(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  constexpr std::array<std::string_view, 4> allowed = {"http", "https", "mailto", "tel"};
  return std::ranges::find(allowed, scheme) != allowed.end();
}

// Operations are matched by exact name in turn; those that only check their arguments answer null
// and record nothing.
Answer ShellStandIns::call(std::string_view op, const json& args) {
  std::lock_guard lock(mutex_);
  if (op == "open_url") {
    auto url = text_arg(args, "url");
    if (!url) return bad_argument(op, "url", "a string");
    if (!is_openable_url(*url)) return Answer::error("open_url: scheme not allowed: " + *url);
    opened_urls_.push_back(*url);
    return Answer::null();
  }
  if (op == "reveal_item_in_dir") {
    if (!text_arg(args, "path")) return bad_argument(op, "path", "a string");
    return Answer::null();
  }
  if (op == "clipboard_read_text") {
    return clipboard_ ? Answer::value(json(*clipboard_)) : Answer::null();
  }
  if (op == "clipboard_write_text") {
    auto text = text_arg(args, "text");
    if (!text) return bad_argument(op, "text", "a string");
    clipboard_ = *text;
    return Answer::null();
  }
  if (op == "dialog_message") {
    if (!text_arg(args, "message")) return bad_argument(op, "message", "a string");
    return Answer::null();
  }
  if (op == "dialog_confirm") {
    if (!text_arg(args, "message")) return bad_argument(op, "message", "a string");
    // Confirms only when the queued answer is exactly JSON true; an empty queue (null) or any
    // other value answers false.
    return Answer::value(json(next_dialog_answer() == json(true)));
  }
  if (op == "dialog_open" || op == "dialog_save") {
    // Whatever was queued is passed back unchecked, and null when the queue is empty.
    return Answer::value(next_dialog_answer());
  }
  if (op == "window_set_title") {
    if (!text_arg(args, "title")) return bad_argument(op, "title", "a string");
    return Answer::null();
  }
  if (op == "window_set_fullscreen") {
    auto it = args.find("fullscreen");
    if (it == args.end() || !it->is_boolean()) return bad_argument(op, "fullscreen", "a boolean");
    fullscreen_ = it->get<bool>();
    return Answer::null();
  }
  if (op == "window_is_fullscreen") return Answer::value(json(fullscreen_));
  if (op == "window_toggle_maximize" || op == "window_start_dragging") return Answer::null();
  return Answer::error("shell operation " + std::string(op) + " not found");
}

void ShellStandIns::add_dialog_answers(json answers) {
  std::lock_guard lock(mutex_);
  for (json& answer : answers) dialog_answers_.push_back(std::move(answer));
}

json ShellStandIns::opened_urls() {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

json ShellStandIns::clipboard() {
  std::lock_guard lock(mutex_);
  return clipboard_ ? json(*clipboard_) : json(nullptr);
}

// Called only from call(), which already holds mutex_, so it takes no lock of its own.
json ShellStandIns::next_dialog_answer() {
  if (dialog_answers_.empty()) return nullptr;
  json answer = std::move(dialog_answers_.front());
  dialog_answers_.pop_front();
  return answer;
}

}  // namespace kvl::harness
