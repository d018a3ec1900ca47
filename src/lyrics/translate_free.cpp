// The keyless translators: Google's web endpoint, public Lingva instances and MyMemory. Up to
// four chunks (and six lines of a chunk sent again line by line) are in flight at once, all in
// the calling task.
#include <algorithm>
#include <array>
#include <memory>

#include "lib/endpoints.h"
#include "lib/json.h"
#include "lib/text.h"
#include "lib/unicode_trim.h"
#include "lyrics/chunking.h"
#include "lyrics/translators.h"

namespace kvl::lyrics {
namespace {

constexpr size_t kChunksInFlight = 4;
constexpr size_t kLinesInFlight = 6;

struct LingvaInstance {
  std::string_view endpoint;
  std::string_view default_base;
};
// translate_lingva tries these in array order. Each base can be replaced through endpoint_base
// under its endpoint name.
constexpr std::array<LingvaInstance, 4> kLingvaInstances = {{
    {"lingva-1", "https://lingva.ml"},
    {"lingva-2", "https://lingva.lunar.icu"},
    {"lingva-3", "https://translate.plausibility.cloud"},
    {"lingva-4", "https://lingva.garudalinux.org"},
}};

using Finish = std::function<void(http::ItemResult)>;

bool is_blank(std::string_view text) {
  return trim_unicode_space(text).empty();
}

// Trailing line feeds of a reply are dropped before counting, so "x\ny\n" counts two lines, like
// its source "a\nb".
std::string_view without_final_feeds(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

// Gives one more than the number of '\n': "" counts 1 and "a\nb" counts 2.
size_t line_count(std::string_view text) {
  return 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

http::Request json_answer_get(std::string url) {
  http::Request request = http::Request::get(std::move(url));
  request.max_body_bytes = http::kMaxJsonAnswerBytes;
  return request;
}

// A body that read_answer_json cannot parse becomes a "network: " error instead of an exception
// escaping into the request callback.
Result<json> parse_reply(const http::Response& response) {
  try {
    return read_answer_json(response.body);
  } catch (const json::exception& e) {
    return CommandError::other("network: " + utf8_lossy(e.what()));
  }
}

// Concatenates the first string of each segment in reply[0]. A reply of any other shape gives an
// empty string, not an error.
std::string google_translation(const json& reply) {
  std::string out;
  if (!reply.is_array() || reply.empty() || !reply[0].is_array()) return out;
  for (const json& e : reply[0]) {
    if (e.is_array() && !e.empty() && e[0].is_string()) out += e[0].get_ref<const std::string&>();
  }
  return out;
}

std::string mymemory_translation(const json& reply) {
  if (!reply.is_object()) return {};
  auto data = reply.find("responseData");
  if (data == reply.end() || !data->is_object()) return {};
  auto text = data->find("translatedText");
  if (text == data->end() || !text->is_string()) return {};
  return text->get<std::string>();
}

// Google or MyMemory: one GET, any 2xx reply of the wrong shape is the empty translation.
void translate_simple(http::Group& group, std::string url, std::string (*read)(const json&),
                      Finish finish) {
  group.start(json_answer_get(std::move(url)), [read, finish = std::move(finish)](
                                                      Result<http::Response> response) {
    if (!response.ok()) return finish(response.error());
    // A status outside 200..299 fails the piece with the status text, and the body is not read.
    if (response->status < 200 || response->status > 299) {
      return finish(CommandError::other("translate HTTP " + http_status_text(response->status)));
    }
    auto reply = parse_reply(*response);
    if (!reply.ok()) return finish(reply.error());
    finish(read(*reply));
  });
}

std::string host_of(std::string_view base) {
  if (size_t scheme = base.find("://"); scheme != std::string_view::npos) {
    base.remove_prefix(scheme + 3);
  }
  return std::string(base);
}

// Instances are asked one after another; only the last one's failure is reported.
void translate_lingva(std::shared_ptr<http::Group> group, std::string q, size_t instance,
                      std::string failure, Finish finish) {
  if (instance >= kLingvaInstances.size()) {
    return finish(CommandError::other("Lingva failed (" + failure + ")"));
  }
  // Each call asks one instance; its callback calls translate_lingva again with the next index, so
  // instances are asked strictly in sequence.
  const auto& lingva = kLingvaInstances[instance];
  std::string base = endpoint_base(lingva.endpoint, lingva.default_base);
  std::string host = host_of(base);
  std::string url = base + "/api/v1/auto/ko/" + q;
  // The shared group is captured so it stays alive until the callback that starts the next
  // instance has run.
  group->start(json_answer_get(std::move(url)), [group, q = std::move(q), instance, host,
                                                    finish = std::move(finish)](
                                                       Result<http::Response> response) mutable {
    std::string failure;
    if (!response.ok()) {
      std::string description = response.error().message;
      // The "network: " prefix is stripped so the recorded failure reads "<host>: <cause>".
      if (description.starts_with("network: ")) description.erase(0, 9);
      failure = host + ": " + description;
    } else if (response->status < 200 || response->status > 299) {
      failure = host + ": HTTP " + http_status_text(response->status);
    } else {
      auto reply = parse_reply(*response);
      // A 2xx body that is not JSON ends the lookup at once with that error, and the remaining
      // instances are not asked.
      if (!reply.ok()) return finish(reply.error());
      auto it = reply->is_object() ? reply->find("translation") : reply->end();
      if (reply->is_object() && it != reply->end() && it->is_string()) {
        return finish(it->get<std::string>());
      }
      failure = host + ": no translation field";
    }
    // The failure text is replaced at each step. After the fourth instance fails, the answer reads
    // like "Lingva failed (host: HTTP 503)" for that last host.
    translate_lingva(group, std::move(q), instance + 1, std::move(failure), std::move(finish));
  });
}

// One piece of text with the service the provider id names (Google for any id it does not know).
void translate_piece(http::Group& group, std::string_view provider, std::string_view piece,
                     Finish finish) {
  // The piece is encoded once here: Lingva puts it into the URL path, and the other services into
  // the q query value.
  std::string q = percent_encode(piece);
  if (provider == "lingva") {
    return translate_lingva(group.shared_from_this(), std::move(q), 0, "no instance reachable",
                            std::move(finish));
  }
  if (provider == "mymemory") {
    return translate_simple(group,
                            endpoint_base("mymemory", "https://api.mymemory.translated.net") +
                                "/get?q=" + q + "&langpair=" + percent_encode("autodetect|ko"),
                            &mymemory_translation, std::move(finish));
  }
  translate_simple(group,
                   endpoint_base("google-translate", "https://translate.googleapis.com") +
                       "/translate_a/single?client=gtx&sl=auto&tl=ko&dt=t&q=" + q,
                   &google_translation, std::move(finish));
}

// A chunk whose answer lost or gained lines is sent again line by line, so lines stay paired.
void translate_by_lines(http::Group& group, std::string provider, std::string_view chunk,
                        Finish finish) {
  // The line views point into the chunk text, which the caller keeps alive in its shared chunk
  // list. The vector itself is shared so each per-line callback can still reach it.
  auto lines = std::make_shared<std::vector<std::string_view>>(split_lines(chunk));
  http::ordered_window(
      group, lines->size(), kLinesInFlight,
      [provider, lines](size_t index, http::Group& line_group, Finish done) {
        std::string_view line = (*lines)[index];
        // Blank lines become empty results without a request.
        if (is_blank(line)) return done(std::string());
        translate_piece(line_group, provider, line, [done](http::ItemResult r) {
          // A line's translation that itself spans lines is flattened, so the '\n' join below
          // keeps one output line per input line.
          if (r.ok()) std::replace(r->begin(), r->end(), '\n', ' ');
          done(std::move(r));
        });
      },
      [finish = std::move(finish)](Result<std::vector<std::string>> results) {
        if (!results.ok()) return finish(results.error());
        std::string out;
        for (size_t i = 0; i < results->size(); ++i) {
          if (i > 0) out += '\n';
          out += (*results)[i];
        }
        finish(std::move(out));
      });
}

}  // namespace

Result<std::string> translate_free(http::Multi& client, std::string_view provider,
                                   std::string_view text, size_t limit) {
  auto chunks = std::make_shared<std::vector<LyricsChunk>>(chunk_lyrics(text, limit));
  std::string id(provider);
  std::optional<Result<std::string>> answer;
  auto root = http::Group::root(client);

  http::ordered_window(
      *root, chunks->size(), kChunksInFlight,
      [chunks, id](size_t index, http::Group& group, Finish finish) {
        const std::string& t = (*chunks)[index].text;
        // Blank chunks pass through unchanged, with no request.
        if (is_blank(t)) return finish(t);
        size_t lines_in = line_count(t);
        // The group is held in a shared pointer so it outlives this call and can carry a per-line
        // resend started from the reply callback.
        auto chunk_group = group.shared_from_this();
        translate_piece(group, id, t,
                        [chunks, id, index, lines_in, chunk_group, finish](http::ItemResult r) {
                          if (!r.ok()) return finish(std::move(r));
                          // Single-line chunks are accepted as answered. A chunk "a\nb\nc"
                          // answered with "x\ny" has 3 lines in and 2 out, so it is sent again
                          // line by line.
                          if (lines_in < 2 || line_count(without_final_feeds(*r)) == lines_in) {
                            return finish(std::move(r));
                          }
                          translate_by_lines(*chunk_group, id, (*chunks)[index].text, finish);
                        });
      },
      [&answer, chunks](Result<std::vector<std::string>> results) {
        if (!results.ok()) {
          answer = results.error();
        } else {
          // The chunk list is passed again so join_chunks can combine each result with the chunk
          // it came from.
          answer = join_chunks(*chunks, *results);
        }
      });

  // run drives every request and callback, and the final callback fills answer from inside it.
  // That is why answer can be captured by reference.
  Status ran = client.run();
  // A filled answer wins over run's status, so a finished translation is returned even if run
  // reports an error.
  if (answer) return std::move(*answer);
  if (!ran.ok()) return ran.error();
  return CommandError::other("network: translation ended without an answer");
}

}  // namespace kvl::lyrics
