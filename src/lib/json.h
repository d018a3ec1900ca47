// JSON conventions: outside data is read as `json` (members kept in ascending byte order of
// their keys, so walks are deterministic); records we write use `ordered_json` so their
// members keep the declared order. Writing never throws on invalid UTF-8.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kvl {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Serialises compactly; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
std::string dump_json(const json& value);
std::string dump_json(const ordered_json& value);

// Requests from the page or a local client. nlohmann's copy and dump() recurse on depth, so a
// request nested deeper than this is refused before anything copies it.
inline constexpr int kMaxRequestDepth = 512;
// The largest request text the window's bridge and kvl-harness read: far above a large
// library's first flush (about 7 MB for 10,000 nodes), as large as the library file may be.
inline constexpr std::size_t kMaxRequestBytes = 256ull * 1024 * 1024;

// Answers of outside services take the same depth bound, and their tree may take about this
// much memory: a 32 MB answer of tiny values would otherwise cost gigabytes.
inline constexpr int kMaxAnswerDepth = kMaxRequestDepth;
inline constexpr std::size_t kMaxAnswerTreeBytes = 96 * 1024 * 1024;

// The memory count of a tree built from outside JSON: a rough upper estimate of what it takes
// (a value, a map node per member, string bytes beyond the inline buffer, spare room of growing
// arrays). A reader that builds its own tree charges each piece and stops at the first refusal.
class TreeBudget {
 public:
  explicit TreeBudget(std::size_t max_bytes = kMaxAnswerTreeBytes) : max_bytes_(max_bytes) {}
  [[nodiscard]] bool value() { return charge(kValueCost); }
  [[nodiscard]] bool text(std::size_t size) { return charge(kValueCost + kStringCost + size); }
  [[nodiscard]] bool member(std::size_t key_size) { return charge(kMemberCost + key_size); }
  // An object or array: the value and the map or vector it owns, even when empty.
  [[nodiscard]] bool container() { return charge(kValueCost + kContainerCost); }
  std::size_t used() const { return used_; }

  // The most any text byte can cost: "[]," is three bytes for a container.
  static constexpr std::size_t kMaxBytesPerTextByte = 40;

 private:
  static constexpr std::size_t kValueCost = 48;      // 16 bytes, up to twice again while growing
  static constexpr std::size_t kStringCost = 32;     // the heap block and its header
  static constexpr std::size_t kMemberCost = 96;     // a map node with its key
  static constexpr std::size_t kContainerCost = 64;  // a map or vector and its heap header

  bool charge(std::size_t bytes) {
    if (bytes > max_bytes_ - used_) return false;
    used_ += bytes;
    return true;
  }

  std::size_t max_bytes_;
  std::size_t used_ = 0;
};

// Reads a service's answer (or a file of ours) with those bounds. Throws json::parse_error for
// malformed text and json::out_of_range for an answer too deep or too large.
json read_answer_json(std::string_view text);

// The same without throwing; nullopt for malformed, too deep or too large text.
std::optional<json> parse_json(std::string_view text);

// The tree of one request may take about this much memory: a 10,000-song library's first flush
// (about 9 MB of text) takes about 80 MB, so libraries six times larger still fit, and a 256 MB
// text of tiny values is refused before it costs gigabytes.
inline constexpr std::size_t kMaxRequestTreeBytes = 512ull * 1024 * 1024;
// The trees of every large request being read or served at once share this much, so
// concurrent ones never add up past it: the rest wait their turn.
inline constexpr std::size_t kRequestTreePoolBytes = 2 * kMaxRequestTreeBytes;
// Requests shorter than this build at most a few megabytes and never wait for the pool (the
// window reads them on its own thread, which must never wait).
inline constexpr std::size_t kPooledRequestBytes = 256 * 1024;

// Memory shared by the trees of large requests. A request reserves the most its text can build
// before it is read (waiting while others hold the room), gives back what its tree did not take,
// and keeps the rest until its command has answered.
class RequestTreePool {
 public:
  explicit RequestTreePool(std::size_t bytes) : free_(bytes), size_(bytes) {}
  RequestTreePool(const RequestTreePool&) = delete;
  RequestTreePool& operator=(const RequestTreePool&) = delete;

  class Lease {
   public:
    Lease(RequestTreePool& pool, std::size_t bytes) : pool_(&pool), bytes_(bytes) {}
    ~Lease() { pool_->give_back(bytes_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    std::size_t bytes() const { return bytes_; }
    // Keeps `bytes` of the room (no more than it holds) and gives back the rest.
    void keep(std::size_t bytes);

   private:
    RequestTreePool* pool_;
    std::size_t bytes_;
  };

  // Blocks until `bytes` (at most the pool's size) are free.
  std::shared_ptr<Lease> reserve(std::size_t bytes);
  std::size_t free_bytes() const;

 private:
  void give_back(std::size_t bytes);

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t free_;
  std::size_t size_;
};

// The pool of this process's page requests (the window's bridge and kvl-harness).
RequestTreePool& request_tree_pool();

struct RequestJson {
  std::optional<json> value;
  bool too_deep = false;
  bool too_large = false;  // its tree would outgrow its budget
  std::string problem;     // the reader's reason when there is no value
  // Held while the tree lives, when the text was read within a pool.
  std::shared_ptr<RequestTreePool::Lease> room;
};

// Reads a request text, its tree within `max_tree_bytes`. A lone UTF-16 surrogate escape
// (JSON.stringify writes one for a broken string) reads as U+FFFD instead of failing the whole
// request.
RequestJson parse_request_json(std::string_view text,
                               std::size_t max_tree_bytes = kMaxRequestTreeBytes);

// The same for a page request: a text of kPooledRequestBytes or more first reserves room in
// `pool` (and may wait for it); the result holds what its tree took.
RequestJson read_page_request(std::string_view text, RequestTreePool& pool = request_tree_pool(),
                              std::size_t max_tree_bytes = kMaxRequestTreeBytes);

// Surrogate escapes without their pair become the escape of U+FFFD; everything else is kept
// byte for byte.
std::string replace_lone_surrogate_escapes(std::string_view text);

}  // namespace kvl
