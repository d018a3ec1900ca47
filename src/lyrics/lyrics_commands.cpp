/*
 * Registers the three lyrics commands with the dispatcher; each reads its artist and title
 * arguments and turns the lookup's result or error into an answer.
 */
#include "lyrics/lyrics_commands.h"

#include "lyrics/sites.h"
#include "lyrics/synced.h"

namespace kvl {
namespace {

// Failures pass through as they are; a find becomes the JSON of write_lyrics_result.
Answer lyrics_answer(const Result<lyrics::LyricsResult>& result) {
  if (!result.ok()) return Answer::failure(result.error());
  return Answer::json_text(lyrics::write_lyrics_result(result.value()));
}

}  // namespace

void register_lyrics_commands(Dispatcher& dispatcher) {
  using namespace lyrics;
  dispatcher.set_handler("fetch_lyrics", [](const Args& a, AppHost&) {
    // fetch_lyrics asks exactly one site, named by its "site" argument, so a failure there is
    // final.
    const std::string ids[] = {a.str("site")};
    return lyrics_answer(lyrics_from_sites(a.str("artist"), a.str("title"), ids));
  });
  dispatcher.set_handler("fetch_synced_lyrics", [](const Args& a, AppHost&) {
    return lyrics_answer(fetch_synced_lyrics(a.str("artist"), a.str("title")));
  });
  dispatcher.set_handler("search_lyrics", [](const Args& a, AppHost&) {
    auto found = search_lyrics(a.str("artist"), a.str("title"));
    if (!found.ok()) return Answer::failure(found.error());
    return Answer::json_text(write_candidates(found.value()));
  });
}

}  // namespace kvl
