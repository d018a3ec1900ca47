// The YouTube catalogue commands: search, playlists, video metadata and comments.
#pragma once

#include "lib/dispatcher.h"

namespace kvl {

void register_youtube_commands(Dispatcher& dispatcher);

}  // namespace kvl
