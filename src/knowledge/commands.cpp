/*
 * Sends a knowledge request to one provider, wikipedia_lookup for the English or Korean edition or
 * namu_overview, and turns the article it gets into the source, URL, title and paragraphs that the
 * fetch_knowledge command answers as JSON.
 */
#include "knowledge/commands.h"

#include "knowledge/knowledge.h"
#include "lib/unicode_trim.h"

namespace kvl {
namespace knowledge {

void to_json(ordered_json& j, const KnowledgeResult& r) {
  j = ordered_json{{"source", r.source}, {"sourceUrl", r.sourceUrl}, {"title", r.title},
                   {"paras", r.paras}};
}

// An absent or unknown kind falls back to Artist, so a misspelled kind searches artist pages
// instead of failing.
Kind knowledge_kind(const std::optional<std::string>& kind) {
  if (!kind) return Kind::Artist;
  if (*kind == "song") return Kind::Song;
  if (*kind == "album") return Kind::Album;
  if (*kind == "any") return Kind::Any;
  return Kind::Artist;
}

Result<KnowledgeResult> fetch_knowledge(std::string_view query, std::string_view provider,
                                        const std::optional<std::string>& kind_arg,
                                        const std::optional<std::string>& must_arg,
                                        const Sleeper& sleep) {
  Kind kind = knowledge_kind(kind_arg);
  std::string must = must_arg.value_or("");
  std::string_view q = trim_unicode_space(query);
  // The query is trimmed of Unicode space first; e.g. a query of only spaces ends here as
  // not_found before any request.
  if (q.empty()) return CommandError::not_found("empty query");

  // A placeholder error that each provider branch overwrites before the check below.
  Result<Article> article = CommandError::other("");
  if (provider == "namu") {
    // Checked before any request, so no fetch is made for kinds namu does not serve; Any still
    // goes to namu.
    if (kind == Kind::Song || kind == Kind::Album) {
      return CommandError::not_found("namu: artist pages only");
    }
    article = namu_overview(q);
  } else if (provider == "wikipedia-en" || provider == "wikipedia-ko") {
    article = wikipedia_lookup(provider == "wikipedia-en" ? "en" : "ko", q, must, kind, sleep);
  } else {
    return CommandError::other("unknown knowledge provider: " + std::string(provider));
  }
  if (!article.ok()) return article.error();
  // A lookup that succeeded but found no paragraphs is still answered as not found.
  if (article->paras.empty()) return CommandError::not_found("no article found");
  return KnowledgeResult{std::string(provider), std::move(article->url),
                         std::move(article->title), std::move(article->paras)};
}

}  // namespace knowledge

void register_knowledge_commands(Dispatcher& dispatcher) {
  // No sleeper is passed, so the default sleep_for_real is used and a retry after a 429 really
  // waits.
  dispatcher.set_handler("fetch_knowledge", [](const Args& a, AppHost&) {
    return Answer::from(knowledge::fetch_knowledge(a.str("query"), a.str("provider"),
                                                   a.opt_str("kind"), a.opt_str("must")));
  });
}

}  // namespace kvl
