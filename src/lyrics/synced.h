// The two LRCLIB-only lyrics commands: a time-synced lookup and a list of candidates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "lyrics/lrclib.h"

namespace kvl::lyrics {

struct LyricsCandidate {
  std::string name;
  std::string artist;
  std::string album;
  double duration = 0;
  std::string plain;
  std::string synced;
};

// Compact JSON array; each entry {"name","artist","album","duration","plain","synced","source"}
// with the duration always written with a fraction.
std::string write_candidates(const std::vector<LyricsCandidate>& candidates);

// The candidates among the first 40 entries of an /api/search answer; none for a non-array.
std::vector<LyricsCandidate> read_candidates(const json& body);

// LRCLIB's synced text for the song; every failure but the client's is NotFound "lrclib: ...".
Result<LyricsResult> fetch_synced_lyrics(std::string_view artist, std::string_view title,
                                         const LyricsOptions& options = {});

// Up to 40 LRCLIB search entries that have text; asked once, without a resend.
Result<std::vector<LyricsCandidate>> search_lyrics(std::string_view artist, std::string_view title,
                                                   const LyricsOptions& options = {});

}  // namespace kvl::lyrics
