/*
 * Registers fetch_song_facts, which passes artist, title and provider to facts::song_facts and
 * wraps its result with Answer::from.
 */
#include "facts/commands.h"

#include "facts/song_facts.h"

namespace kvl {

void register_facts_commands(Dispatcher& dispatcher) {
  dispatcher.set_handler("fetch_song_facts", [](const Args& a, AppHost&) {
    return Answer::from(facts::song_facts(a.str("artist"), a.str("title"), a.str("provider")));
  });
}

}  // namespace kvl
