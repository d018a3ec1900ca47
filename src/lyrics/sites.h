// The lyrics sites of fetch_lyrics: one named site per call, tried through one loop that keeps
// the last failure's text.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "lib/http_client.h"
#include "lib/result.h"
#include "lyrics/lrclib.h"

namespace kvl::lyrics {

// Asks each site in turn; the first find wins. Every failure but the client's is NotFound
// with "<id>: <the site's own text>" of the last site asked.
Result<LyricsResult> lyrics_from_sites(std::string_view artist, std::string_view title,
                                       std::span<const std::string> ids,
                                       const LyricsOptions& options = {});

Result<FoundLyrics> netease_lyrics(http::Client& client, std::string_view artist,
                                   std::string_view title);
Result<FoundLyrics> lyricsovh_lyrics(http::Client& client, std::string_view artist,
                                     std::string_view title);
Result<FoundLyrics> chartlyrics_lyrics(http::Client& client, std::string_view artist,
                                       std::string_view title);

// LRC text without its time tags ([01:02.03], <01:02.50>) and blank lines; letter tags stay.
std::string lrc_to_plain(std::string_view lrc);

}  // namespace kvl::lyrics
