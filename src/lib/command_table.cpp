/*
 * Holds the fixed table of commands the page may call, each with its run mode and its arguments in
 * decoding order. From it come the lookup the dispatcher uses and a JSON copy for the page's
 * check. The table is built on the first call of table() and lives for the rest of the program, so
 * every span and pointer handed out stays valid.
 */
#include "lib/dispatcher.h"

namespace kvl {
namespace {

using enum ArgType;
// Short aliases of the run modes, used by the rows below and by the switch in runs_name.
constexpr Runs kLoop = Runs::Loop;
constexpr Runs kTask = Runs::Task;
constexpr Runs kInline = Runs::Inline;
constexpr Runs kOrdered = Runs::Ordered;

const std::vector<CommandSpec>& table() {
  // Each row is a name, a run mode, then key and type pairs; decode_args checks the pairs in this
  // order and reports the first that fails. A row with {} takes no arguments, so any argument
  // object passes.
  static const std::vector<CommandSpec> commands = {
      {"keep_awake", kInline, {{"on", Bool}}},
      {"yt_search", kTask, {{"query", String}, {"pageToken", String}}},
      {"yt_video_meta", kTask, {{"videoId", String}}},
      {"yt_comments", kTask, {{"videoId", String}, {"pageToken", String}, {"sort", U32}}},
      {"yt_comment_replies", kTask, {{"token", String}, {"pageToken", String}}},
      {"yt_playlist_items", kTask, {{"listId", String}, {"pageToken", String}}},
      {"yt_search_playlists", kTask, {{"query", String}, {"pageToken", String}}},
      {"yt_playlist_meta", kTask, {{"listId", String}}},
      {"fetch_lyrics", kTask, {{"artist", String}, {"title", String}, {"site", String}}},
      {"fetch_synced_lyrics", kTask, {{"artist", String}, {"title", String}}},
      {"search_lyrics", kTask, {{"artist", String}, {"title", String}}},
      {"album_art",
       kTask,
       {{"artist", String}, {"title", String}, {"size", U32}, {"order", StringList}}},
      {"album_art_urls",
       kTask,
       {{"artist", String}, {"title", String}, {"size", U32}, {"max", U64}}},
      {"fetch_song_facts", kTask, {{"artist", String}, {"title", String}, {"provider", String}}},
      {"fetch_knowledge",
       kTask,
       {{"query", String}, {"provider", String}, {"kind", OptString}, {"must", OptString}}},
      {"track_album", kTask, {{"artist", String}, {"title", String}}},
      {"translate_text",
       kTask,
       {{"text", String}, {"provider", String}, {"region", OptString}, {"instanceUrl", OptString}}},
      {"ai_chat_stream",
       kTask,
       {{"id", U64},
        {"baseUrl", String},
        {"keyAccount", String},
        {"model", String},
        {"prompt", String},
        {"history", ChatHistory},
        {"onEvent", Channel}}},
      {"ai_cancel", kLoop, {{"id", U64}}},
      {"ai_chat_once",
       kTask,
       {{"baseUrl", String}, {"keyAccount", String}, {"model", String}, {"prompt", String}}},
      {"fla_status", kTask, {{"savedBase", String}}},
      {"fla_connect", kTask, {{"base", OptString}, {"key", OptString}}},
      {"fla_install", kLoop, {}},
      {"fla_import", kTask, {}},
      {"ai_list_models", kTask, {{"baseUrl", String}, {"keyAccount", String}}},
      {"secret_save", kLoop, {{"account", String}, {"key", String}}},
      {"secret_clear", kLoop, {{"account", String}}},
      {"secrets_status", kLoop, {{"accounts", StringList}}},
      {"store_read", kLoop, {{"name", String}}},
      {"store_write", kLoop, {{"name", String}, {"text", String}}},
      {"store_delete", kLoop, {{"name", String}}},
      {"resolve_library_path", kInline, {{"raw", String}}},
      {"file_stat", kLoop, {{"path", String}}},
      {"file_read", kLoop, {{"path", String}}},
      {"file_write", kLoop, {{"path", String}, {"text", String}}},
      {"gh_repo_info", kTask, {{"owner", String}, {"repo", String}}},
      {"gh_get_file",
       kTask,
       {{"owner", String}, {"repo", String}, {"branch", String}, {"path", String}}},
      {"gh_put_file",
       kTask,
       {{"owner", String},
        {"repo", String},
        {"branch", String},
        {"path", String},
        {"text", String},
        {"sha", String},
        {"message", String}}},
      {"tavsync_read", kOrdered, {{"root", String}, {"ds", String}}},
      {"tavsync_write", kOrdered, {{"root", String}, {"ds", String}, {"ops", SyncOps}}},
      {"tavsync_sig", kOrdered, {{"root", String}, {"ds", String}}},
      {"tavsync_adopt", kOrdered, {{"from", String}, {"to", String}, {"ds", String}}},
      {"tavsync_gh",
       kTask,
       {{"root", String},
        {"ds", String},
        {"owner", String},
        {"repo", String},
        {"branch", String},
        {"dir", String}}},
      {"relay_check", kTask, {{"root", String}, {"ds", String}, {"url", String}}},
      {"relay_round", kTask, {{"root", String}, {"ds", String}, {"url", String}}},
      {"relay_stream_start", kInline, {{"root", String}, {"ds", String}, {"url", String}}},
      {"relay_stream_stop", kInline, {}},
      {"take_opened", kInline, {}},
      {"player_port", kLoop, {}},
      {"app_platform", kInline, {}},
      {"bwd_settings", kLoop, {}},
  };
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  return commands;
}

}  // namespace

// A view over the static vector; nothing is copied.
std::span<const CommandSpec> command_table() {
  return table();
}

std::string_view arg_type_name(ArgType type) {
  switch (type) {
    case String:
      return "string";
    case Bool:
      return "bool";
    case U32:
      return "u32";
    case U64:
      return "u64";
    case OptString:
      return "opt_string";
    case StringList:
      return "string_list";
    case ChatHistory:
      return "chat_history";
    case SyncOps:
      return "sync_ops";
    // Qualified so the name cannot be taken for the Channel class of this namespace.
    case ArgType::Channel:
      return "channel";
  }
  // Only a value outside the enumerators reaches here, and it is named by an empty string.
  return "";
}

// Maps each run mode to its lower-case name for the JSON table; Ordered rows show as "ordered".
std::string_view runs_name(Runs runs) {
  switch (runs) {
    case kLoop:
      return "loop";
    case kTask:
      return "task";
    case kInline:
      return "inline";
    case kOrdered:
      return "ordered";
  }
  return "";
}

// Rebuilt from the table on each call. ordered_json keeps keys in the order written, for example
// {"name":"keep_awake","runs":"inline","args":[{"key":"on","type":"bool"}]}.
ordered_json command_table_json() {
  ordered_json commands = ordered_json::array();
  for (const CommandSpec& spec : table()) {
    ordered_json args = ordered_json::array();
    for (const ArgSpec& arg : spec.args) {
      args.push_back({{"key", arg.key}, {"type", arg_type_name(arg.type)}});
    }
    commands.push_back({{"name", spec.name}, {"runs", runs_name(spec.runs)}, {"args", args}});
  }
  return commands;
}

// A linear search in table order. The result points into the static table, and nullptr means the
// name is not a command.
const CommandSpec* find_command(std::string_view name) {
  // Names are 9 to 20 bytes; anything else cannot match.
  if (name.size() < 9 || name.size() > 20) return nullptr;
  for (const CommandSpec& spec : table()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace kvl
