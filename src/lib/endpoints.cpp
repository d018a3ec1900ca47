#include "lib/endpoints.h"

#include <mutex>

namespace kvl {
namespace {

std::mutex g_mutex;
// The transparent std::less<> lets find take the string_view name without building a std::string.
std::map<std::string, std::string, std::less<>> g_overrides;

std::string without_trailing_slash(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

}  // namespace

std::string endpoint_base(std::string_view name, std::string_view default_base) {
  std::lock_guard lock(g_mutex);
  // Overrides were already trimmed when they were set, so they are returned as stored.
  if (auto it = g_overrides.find(name); it != g_overrides.end()) return it->second;
  return without_trailing_slash(default_base);
}

void set_endpoint_override(std::string_view name, std::string_view base) {
  std::lock_guard lock(g_mutex);
  // Setting the same name again replaces the earlier base. A base made only of slashes is stored,
  // and later returned, as an empty string.
  g_overrides[std::string(name)] = without_trailing_slash(base);
}

void clear_endpoint_overrides() {
  std::lock_guard lock(g_mutex);
  g_overrides.clear();
}

const std::map<std::string, std::string, std::less<>>& known_endpoints() {
  // Built once on the first call by thread-safe static initialisation, and returned by reference
  // for the life of the process.
  static const std::map<std::string, std::string, std::less<>> services = {
      {"openrouter", "OpenRouter's chat API (translation through a language model)"},
      {"coverartarchive", "Cover Art Archive (front covers of MusicBrainz releases)"},
      {"deezer", "Deezer's album search (album art)"},
      {"discogs", "Discogs database search (album art, with the user's token)"},
      {"itunes", "iTunes Search API (album art, track albums)"},
      {"musicbrainz", "MusicBrainz release search (album art)"},
      {"github", "GitHub's REST API (repository check, contents, log mirror)"},
      {"youtube", "YouTube pages and the web client's JSON interface"},
      {"ytimg", "YouTube's image host (video stills)"},
      {"ytembed", "YouTube's IFrame Player API script (the player page)"},
      {"lrclib", "LRCLIB lyrics API"},
      {"netease", "NetEase Cloud Music web host (lyrics)"},
      {"lyricsovh", "lyrics.ovh lyrics API"},
      {"chartlyrics", "ChartLyrics API (plain http)"},
      {"genius", "Genius web host (lyrics, song search and song descriptions)"},
      {"freellmapi", "the local gateway, in place of its two fixed loopback ports"},
      {"freellmapi-release", "the gateway's release files (latest.yml and the installer)"},
      {"wikipedia-ko", "the Korean Wikipedia's MediaWiki API"},
      {"wikipedia-en", "the English Wikipedia's MediaWiki API"},
      {"namu", "namu wiki's article pages"},
      {"songfacts", "Songfacts song search and fact pages"},
      {"songtell", "Songtell song and artist pages"},
      {"google-translate", "Google's web translation endpoint"},
      {"mymemory", "MyMemory translation API"},
      {"lingva-1", "first Lingva instance"},
      {"lingva-2", "second Lingva instance"},
      {"lingva-3", "third Lingva instance"},
      {"lingva-4", "fourth Lingva instance"},
      {"deepl", "DeepL API (standard plan)"},
      {"deepl-free", "DeepL API (free plan, keys ending in \":fx\")"},
      {"microsoft-translator", "Microsoft Translator API"},
      {"google-cloud-translate", "Google Cloud Translation API"},
      {"papago", "Papago API"},
      {"amazon-translate", "Amazon Translate (every region; signed as this host)"},
  };
  return services;
}

}  // namespace kvl
