// Encyclopedia paragraphs about an artist, a song or an album: Wikipedia (Korean or English)
// through its search API, or a namu wiki article's overview.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/page_choice.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kvl::knowledge {

struct KnowledgeResult {
  std::string source;
  std::string sourceUrl;
  std::string title;
  std::vector<std::string> paras;
};
void to_json(ordered_json& j, const KnowledgeResult& r);

struct Article {
  std::string title;
  std::string url;
  std::vector<std::string> paras;
};

// How long to wait before asking again after a 429; tests record instead of sleeping.
using Sleeper = std::function<void(std::chrono::seconds)>;
void sleep_for_real(std::chrono::seconds wait);

// Seconds to wait for a Retry-After header (absent: nullptr): 2 unless it is a plain number,
// then 1 to 4.
int retry_after_seconds(const std::string* header);

Kind knowledge_kind(const std::optional<std::string>& kind);

Result<Article> wikipedia_lookup(std::string_view lang, std::string_view query,
                                 std::string_view must, Kind kind,
                                 const Sleeper& sleep = sleep_for_real);

Result<Article> namu_overview(std::string_view query);

Result<KnowledgeResult> fetch_knowledge(std::string_view query, std::string_view provider,
                                        const std::optional<std::string>& kind,
                                        const std::optional<std::string>& must,
                                        const Sleeper& sleep = sleep_for_real);

}  // namespace kvl::knowledge
