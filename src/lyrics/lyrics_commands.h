// fetch_lyrics, fetch_synced_lyrics and search_lyrics.
#pragma once

#include "lib/dispatcher.h"

namespace kvl {

void register_lyrics_commands(Dispatcher& dispatcher);

}  // namespace kvl
