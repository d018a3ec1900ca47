/*
 * Tracks each large request body through three states under one mutex: an id is handed out, a post
 * to it is being read, then the body is kept until it is taken. Bytes of bodies being read or kept
 * count against one shared budget. Every removal gives its bytes back.
 */
#include "platform/linux/posted_requests.h"

#include <algorithm>

#include "platform/linux/scheme.h"

namespace kvl::platform {

std::vector<PostedRequests::Entry>::iterator PostedRequests::find(std::string_view path,
                                                                  State state) {
  // Lookup is linear and matches the state as well as the path, so each step finds only an entry
  // in the state it expects.
  return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return entry.state == state && entry.path == path;
  });
}

std::string PostedRequests::hand_out(std::string_view id) {
  std::string path = "/_request/" + std::string(id);
  std::lock_guard lock(mutex_);
  auto waiting = std::count_if(entries_.begin(), entries_.end(),
                               [](const Entry& entry) { return entry.state == State::HandedOut; });
  // Entries are appended at the end, so the first HandedOut entry is the oldest waiting id.
  // Reading and Kept entries are never evicted here.
  if (static_cast<std::size_t>(waiting) >= max_waiting_) {
    // Only an id never posted goes: a body already posted stays until it is named.
    entries_.erase(std::find_if(entries_.begin(), entries_.end(), [](const Entry& entry) {
      return entry.state == State::HandedOut;
    }));
  }
  entries_.push_back({path, State::HandedOut, 0, {}});
  return path;
}

bool PostedRequests::start(std::string_view path, const Source& from) {
  // An Origin header, when present, must equal the app origin exactly. Only without one is the
  // Referer checked, and a post with neither is refused.
  const bool ours = from.origin ? *from.origin == k_app_origin
                                : from.referrer && is_app_uri(from.referrer->c_str());
  if (!ours) return false;
  std::lock_guard lock(mutex_);
  auto entry = find(path, State::HandedOut);
  if (entry == entries_.end()) return false;
  entry->state = State::Reading;
  return true;
}

bool PostedRequests::grow(std::string_view path, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  auto entry = find(path, State::Reading);
  if (entry == entries_.end()) return false;
  // Written as a subtraction so the sum cannot overflow. With room 100 and 90 held, 20 more gives
  // 20 > 10, and the entry is dropped with its bytes returned.
  if (bytes > max_bytes_ - bytes_) {
    bytes_ -= entry->bytes;
    entries_.erase(entry);
    return false;
  }
  entry->bytes += bytes;
  bytes_ += bytes;
  return true;
}

bool PostedRequests::finish(std::string_view path, std::string text) {
  std::lock_guard lock(mutex_);
  auto entry = find(path, State::Reading);
  if (entry == entries_.end()) return false;
  entry->state = State::Kept;
  entry->text = std::move(text);
  return true;
}

void PostedRequests::drop(std::string_view path) {
  std::lock_guard lock(mutex_);
  for (State state : {State::HandedOut, State::Reading, State::Kept}) {
    auto entry = find(path, state);
    if (entry == entries_.end()) continue;
    bytes_ -= entry->bytes;
    entries_.erase(entry);
  }
}

std::optional<std::string> PostedRequests::take(std::string_view path) {
  std::lock_guard lock(mutex_);
  auto entry = find(path, State::Kept);
  if (entry == entries_.end()) return std::nullopt;
  std::string text = std::move(entry->text);
  bytes_ -= entry->bytes;
  entries_.erase(entry);
  return text;
}

void PostedRequests::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  bytes_ = 0;
}

std::size_t PostedRequests::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace kvl::platform
