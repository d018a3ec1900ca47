/*
 * Wires every command group into one dispatcher by calling each group's register function once, in
 * a fixed order: the app's own commands, then the local store and secret commands, then the
 * feature groups from YouTube, knowledge and facts through lyrics, the player embed, AI, GitHub,
 * sync and relay.
 */
#include "commands/register.h"

#include "ai/commands.h"
#include "commands/app_commands.h"
#include "commands/local_commands.h"
#include "commands/sync_commands.h"
#include "embed/commands.h"
#include "facts/commands.h"
#include "freellmapi/commands.h"
#include "github/repo_commands.h"
#include "knowledge/commands.h"
#include "lyrics/album_art.h"
#include "lyrics/lyrics_commands.h"
#include "lyrics/track_album.h"
#include "lyrics/translate.h"
#include "relay/commands.h"
#include "youtube/commands.h"

namespace kvl {

// Every register function below adds its handlers by name to this same dispatcher, so all groups
// share one handler table.
void register_all_commands(Dispatcher& dispatcher) {
  register_app_commands(dispatcher);
  register_local_commands(dispatcher);
  register_youtube_commands(dispatcher);
  register_knowledge_commands(dispatcher);
  register_facts_commands(dispatcher);
  register_lyrics_commands(dispatcher);
  register_embed_commands(dispatcher);
  register_ai_commands(dispatcher);
  register_art_commands(dispatcher);
  register_translation_commands(dispatcher);
  register_track_album_command(dispatcher);
  register_freellmapi_commands(dispatcher);
  register_github_commands(dispatcher);
  register_sync_commands(dispatcher);
  register_relay_commands(dispatcher);
  (void)dispatcher;
}

}  // namespace kvl
