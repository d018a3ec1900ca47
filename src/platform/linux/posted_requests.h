// The bodies of large page requests, posted to kvl://app/_request/<id> ahead of the short
// message that names them. Only the isolated world can ask for an id (the native handler lives
// there), so a post is taken only for an id handed out here and not yet used, and only from the
// app's own origin: another frame (the player's loopback page runs the video site's script)
// can neither fill the memory nor push out a body the page posted and has not named yet.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace kvl::platform {

// Room for the bodies being read and kept at once: one request of the largest size.
inline constexpr std::size_t kMaxPostedBytes = kMaxRequestBytes;
// Ids handed out and not posted yet; past this the oldest such id is forgotten (a page that
// went away never posts it).
inline constexpr std::size_t kMaxWaitingIds = 16;

class PostedRequests {
 public:
  explicit PostedRequests(std::size_t max_bytes = kMaxPostedBytes,
                          std::size_t max_waiting = kMaxWaitingIds)
      : max_bytes_(max_bytes), max_waiting_(max_waiting) {}
  PostedRequests(const PostedRequests&) = delete;
  PostedRequests& operator=(const PostedRequests&) = delete;

  // Hands out the path of one body, `id` being a fresh random id.
  std::string hand_out(std::string_view id);
  // What the engine tells of where a post came from: its Origin and Referer headers (nullopt
  // when absent). WebKit sends no Origin with a post from the page to its own scheme, only the
  // Referer; a cross-origin post names its origin in one or the other, or in neither when the
  // frame asked for no referrer.
  struct Source {
    std::optional<std::string> origin;
    std::optional<std::string> referrer;
  };
  // A post to `path`: true when it is taken, and its body may then be read. Each path is taken
  // once, only from the app's origin.
  bool start(std::string_view path, const Source& from);
  // Counts `bytes` more of a body being read; false when the bodies held would outgrow their
  // room, and the post is dropped then.
  bool grow(std::string_view path, std::size_t bytes);
  // The body read whole, kept until named (false when it was dropped meanwhile).
  bool finish(std::string_view path, std::string text);
  void drop(std::string_view path);
  // Takes the body of `path` once; nullopt when there is none.
  std::optional<std::string> take(std::string_view path);
  // The page went away: nothing it was handed out or posted is named any more.
  void clear();
  std::size_t bytes() const;

 private:
  enum class State { HandedOut, Reading, Kept };
  struct Entry {
    std::string path;
    State state;
    std::size_t bytes = 0;
    std::string text;
  };
  std::vector<Entry>::iterator find(std::string_view path, State state);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::size_t bytes_ = 0;
  std::size_t max_bytes_;
  std::size_t max_waiting_;
};

}  // namespace kvl::platform
