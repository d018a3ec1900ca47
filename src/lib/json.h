// JSON conventions: outside data is read as `json` (members kept in ascending byte order of
// their keys, so walks are deterministic); records we write use `ordered_json` so their
// members keep the declared order. Writing never throws on invalid UTF-8.
#pragma once

#include <cstddef>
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

 private:
  static constexpr std::size_t kValueCost = 48;   // 16 bytes, up to twice again while growing
  static constexpr std::size_t kStringCost = 32;  // the heap block and its header
  static constexpr std::size_t kMemberCost = 96;  // a map node with its key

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

struct RequestJson {
  std::optional<json> value;
  bool too_deep = false;
  std::string problem;  // the reader's reason when there is no value
};

// Reads a request text. A lone UTF-16 surrogate escape (JSON.stringify writes one for a
// broken string) reads as U+FFFD instead of failing the whole request.
RequestJson parse_request_json(std::string_view text);

// Surrogate escapes without their pair become the escape of U+FFFD; everything else is kept
// byte for byte.
std::string replace_lone_surrogate_escapes(std::string_view text);

}  // namespace kvl
