// The hot path of every search and scroll: cut the embedded JSON out of a results page, parse
// it and walk it into items; and reading a large comments answer. Each figure runs beside the
// same work through nlohmann's `json` (the reader these walks had before) and beside the floor,
// cutting the JSON out and parsing it with simdjson, nothing read from it; the ratios are printed
// at the end. Sizes are in MiB (2^20 bytes); bytes_per_second prints in the same base (M = MiB).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "youtube/comments.h"
#include "youtube/page_json.h"
#include "youtube/search.h"

namespace kvl::youtube {
namespace {

// Builds one search-result item as JSON text. The id is "vid" plus 100000000+n, so n=0 gives
// "vid100000000" and every id below n=900000000 has the same length. The title holds escaped
// quotes and braces inside a string value.
std::string video_renderer(int n) {
  std::string id = "vid" + std::to_string(100000000 + n);
  return R"({"videoRenderer":{"videoId":")" + id +
         R"(","thumbnail":{"thumbnails":[{"url":"https://i.ytimg.com/vi/)" + id +
         R"(/hq720.jpg?sqp=-oaymwEcCOgCEMoBSFXyq4qpAw4IARUAAIhCGAFwAcABBg==","width":360,"height":202},)"
         R"({"url":"https://i.ytimg.com/vi/)" +
         id + R"(/hq720.jpg","width":720,"height":404}]},"title":{"runs":[{"text":"Song number )" +
         std::to_string(n) +
         R"( \"Official Video\" {HD}"}],"accessibility":{"accessibilityData":{"label":"Song by Channel 7 minutes"}}},)"
         R"("longBylineText":{"runs":[{"text":"Channel Name","navigationEndpoint":{"browseEndpoint":{"browseId":"UCabcdefghijklmnopqrstuv","canonicalBaseUrl":"/@channel"}}}]},)"
         R"("publishedTimeText":{"simpleText":"3 years ago"},"lengthText":{"accessibility":{"accessibilityData":{"label":"4 minutes, 7 seconds"}},"simpleText":"4:07"},)"
         R"("viewCountText":{"simpleText":"1,234,567 views"},"ownerText":{"runs":[{"text":"Channel Name"}]},)"
         R"("channelThumbnailSupportedRenderers":{"channelThumbnailWithLinkRenderer":{"thumbnail":{"thumbnails":[{"url":"https://yt3.ggpht.com/abc=s68-c-k-c0x00ffffff-no-rj","width":68,"height":68}]}}},)"
         R"("trackingParams":"CPoBENwwGAEiEwjP2Kq8xKyIAxXYSkEAHSUaKmZAAQ==","detailedMetadataSnippets":[{"snippetText":{"runs":[{"text":"Lyrics: "},{"text":"la la la","bold":true}]}}]}})";
}

// Items are added until they fill at least nine tenths of the target. For 524288 bytes they stop
// once past 471859 bytes, so pages of one size always hold the same item count.
std::string results_page(size_t target) {
  std::string items;
  for (int n = 0; items.size() < target * 9 / 10; ++n) {
    if (n) items += ",";
    items += video_renderer(n);
  }
  std::string data =
      R"({"responseContext":{"visitorData":"x"},"contents":{"twoColumnSearchResultsRenderer":{"primaryContents":{"sectionListRenderer":{"contents":[{"itemSectionRenderer":{"contents":[)" +
      items +
      R"(]}},{"continuationItemRenderer":{"continuationEndpoint":{"continuationCommand":{"token":"EqcDEgVoZWxsbxqaA1NCU0NBUXR5V1VONVdUTTNXbEZ1TUlJQkN6SnFOVTlW","request":"CONTINUATION_REQUEST_TYPE_SEARCH"}}}}]}}}}})";
  // The padding fills the page out to roughly `target`. The `std::min` keeps the unsigned
  // subtraction from wrapping when the data plus 200 bytes already exceeds the target; the padding
  // is then empty. The name ytInitialData appears here, inside a string, before the real
  // assignment further on.
  std::string noise = "<script>var ytcfg = {\"ytInitialData\": \"later\", \"pad\": \"" +
                      std::string(target - std::min(target, data.size() + 200), 'x') +
                      "\"};</script>\n";
  return "<!DOCTYPE html><html><head>" + noise + "<script>var ytInitialData = " + data +
         ";</script></head></html>";
}

// Each size is built once per process and shared by every benchmark using that argument. The
// returned reference stays valid because inserting into a `std::map` never moves existing nodes.
const std::string& cached_page(size_t size) {
  static std::map<size_t, std::string> pages;
  auto it = pages.find(size);
  if (it == pages.end()) it = pages.emplace(size, results_page(size)).first;
  return it->second;
}

// The throughput uses page bytes times iterations. The items counter is the count from the last
// iteration, and page_MiB divides by 2^20, so the 2 << 20 page shows about 2.0.
void report_page(benchmark::State& state, const std::string& page, size_t found) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.counters["items"] = static_cast<double>(found);
  state.counters["page_MiB"] = static_cast<double>(page.size()) / (1 << 20);
}

// Cut, parse and read one results page through `extract` (one reader or the other).
template <class Extract>
void results_case(benchmark::State& state, Extract extract) {
  // `extract` returns either a ParsedPage or a `std::optional` of `json`. Both expose `value()`,
  // so the walk below is written once and `parse_video_renderer` and `pick_next_token` must accept
  // either reader's value.
  const std::string& page = cached_page(static_cast<size_t>(state.range(0)));
  size_t found = 0;
  for (auto _ : state) {
    auto doc = extract(page);
    std::vector<VideoItem> items;
    parse_video_renderer(doc.value(), items);
    std::string token = pick_next_token(doc.value());
    // Only the last iteration's count survives to the report.
    found = items.size();
    benchmark::DoNotOptimize(token);
  }
  report_page(state, page, found);
}

// Gives PageDoc the same `value()` call as `std::optional`, so one template body serves both
// readers. Each call asks the document for its root afresh.
struct ParsedPage {
  PageDoc doc;
  PageValue value() const { return doc.root(); }
};

void BM_ResultsPage(benchmark::State& state) {
  results_case(state, [](const std::string& page) {
    // Moves the parsed document out of what `extract_initial_page` returns into the wrapper.
    return ParsedPage{std::move(*extract_initial_page(page, "ytInitialData"))};
  });
}

void BM_ResultsPageJson(benchmark::State& state) {
  results_case(state, [](const std::string& page) {
    return extract_initial_json(page, "ytInitialData");
  });
}

// The floor: cut and parse alone, nothing walked or read.
void BM_ResultsPageFloor(benchmark::State& state) {
  const std::string& page = cached_page(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto doc = extract_initial_page(page, "ytInitialData");
    benchmark::DoNotOptimize(doc);
  }
  // Reports 0 items because nothing is walked.
  report_page(state, page, 0);
}

// The walk alone over a page parsed once: what our reading adds to the floor.
void BM_ResultsPageWalkOnly(benchmark::State& state) {
  const std::string& page = cached_page(static_cast<size_t>(state.range(0)));
  // Parsed once outside the timed loop, so the loop measures only the walk and token pick.
  auto doc = extract_initial_page(page, "ytInitialData");
  for (auto _ : state) {
    std::vector<VideoItem> items;
    parse_video_renderer(doc->root(), items);
    std::string token = pick_next_token(doc->root());
    benchmark::DoNotOptimize(token);
  }
  // Bytes still count the whole page, so this throughput can be compared with the full runs on the
  // same size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ResultsPageWalkOnly)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

// 0.5, 2 and 8 MiB.
#define PAGE_SIZES ->Arg(512 << 10)->Arg(2 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond)
// Each argument turns the run name into e.g. "BM_ResultsPage/524288", which `main` looks up to
// print ratios.
BENCHMARK(BM_ResultsPage) PAGE_SIZES;
BENCHMARK(BM_ResultsPageJson) PAGE_SIZES;
BENCHMARK(BM_ResultsPageFloor) PAGE_SIZES;

// Threads and mutations are built in pairs sharing one id. The thread carries a reply token ending
// in that id, and the mutation carries the comment body under the same commentId. Building stops
// once both together reach the target. The header adds the sort tokens "top" and "new", and the
// list ends with a "next-page" continuation.
std::string comments_answer(size_t target) {
  std::string threads, mutations;
  for (int n = 0; threads.size() + mutations.size() < target; ++n) {
    std::string id = "Ugz" + std::to_string(1000000 + n);
    if (n) {
      threads += ",";
      mutations += ",";
    }
    threads +=
        R"({"commentThreadRenderer":{"commentViewModel":{"commentViewModel":{"commentId":")" + id +
        R"(","commentKey":"key"}},"replies":{"commentRepliesRenderer":{"contents":[{"continuationItemRenderer":{"button":{"buttonRenderer":{"command":{"continuationCommand":{"token":"Eg0SC3JlcGx5LXRva2VuGAYy)" +
        id + R"("}}}}}}]}}}})";
    mutations +=
        R"({"entityKey":"Egd)" + id +
        R"(","type":"ENTITY_MUTATION_TYPE_REPLACE","payload":{"commentEntityPayload":{"key":"k","properties":{"commentId":")" +
        id + R"(","content":{"content":"This is comment number )" + std::to_string(n) +
        R"(. It talks about the song at some length, with a few words more.\nSecond line."},"publishedTime":"2 years ago"},"author":{"channelId":"UCx","displayName":"@someone)" +
        std::to_string(n) +
        R"(","avatarThumbnailUrl":"https://yt3.ggpht.com/ytc/abc=s88-c-k-c0x00ffffff-no-rj"},"toolbar":{"likeCountNotliked":"1.2K","likeCountLiked":"1.2K","replyCount":"12"}}}})";
  }
  return R"({"onResponseReceivedEndpoints":[{"reloadContinuationItemsCommand":{"continuationItems":[{"commentsHeaderRenderer":{"countText":{"runs":[{"text":"12,345"},{"text":" Comments"}]},"sortMenu":{"sortFilterSubMenuRenderer":{"subMenuItems":[{"serviceEndpoint":{"continuationCommand":{"token":"top"}}},{"serviceEndpoint":{"continuationCommand":{"token":"new"}}}]}}}}]}},{"reloadContinuationItemsCommand":{"continuationItems":[)" +
         threads +
         R"(,{"continuationItemRenderer":{"continuationEndpoint":{"continuationCommand":{"token":"next-page"}}}}]}}],"frameworkUpdates":{"entityBatchUpdate":{"mutations":[)" +
         mutations + "]}}}";
}

template <class Parse>
void comments_case(benchmark::State& state, Parse parse) {
  // Built on the first call and shared by both comments benchmarks.
  static const std::string answer = comments_answer(1 << 20);
  size_t found = 0;
  for (auto _ : state) {
    auto doc = parse(answer);
    // For ParsedPage, `value()` returns a temporary, and binding it to a const reference keeps it
    // alive for the iteration.
    const auto& root = doc.value();
    ReplyTokens replies;
    // The reply tokens must be collected from the threads before `parse_comment_entities` reads
    // them.
    parse_comment_threads(root, replies);
    std::vector<CommentItem> items;
    parse_comment_entities(root, replies, items);
    std::string token = pick_next_token(root, comment_sort_tokens(root));
    auto total = comments_total(root);
    found = items.size();
    benchmark::DoNotOptimize(token);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
  state.counters["items"] = static_cast<double>(found);
  state.counters["answer_MiB"] = static_cast<double>(answer.size()) / (1 << 20);
}
void BM_CommentsAnswer(benchmark::State& state) {
  comments_case(state, [](const std::string& text) {
    // Parses the whole answer with no cutting step, since it is plain JSON.
    return ParsedPage{std::move(*PageDoc::parse(text, false).doc)};
  });
}
BENCHMARK(BM_CommentsAnswer)->Unit(benchmark::kMillisecond);

void BM_CommentsAnswerJson(benchmark::State& state) {
  // Wrapped in `std::optional` only so that `value()` works as it does on ParsedPage.
  comments_case(state, [](const std::string& text) { return std::optional(json::parse(text)); });
}
BENCHMARK(BM_CommentsAnswerJson)->Unit(benchmark::kMillisecond);

// Keeps every run's time per iteration, to print the ratios once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Only per-iteration runs are stored, so aggregate rows from repetitions do not overwrite them,
  // though a later run of the same name does. The console output is then printed unchanged.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

// Prints other/name. With the json reader at 30 ms and ours at 10 ms, this gives 3.00x. A pair is
// skipped when either run is absent, e.g. excluded by a filter, or when name's time is not
// positive, which would divide by zero.
void print_ratio(const RatioReporter& r, const std::string& name, const std::string& other,
                 const char* what) {
  auto a = r.times.find(name);
  auto b = r.times.find(other);
  if (a == r.times.end() || b == r.times.end() || a->second <= 0) return;
  std::printf("%-34s %-26s %6.2fx\n", name.c_str(), what, b->second / a->second);
}

}  // namespace
}  // namespace kvl::youtube

int main(int argc, char** argv) {
  using namespace kvl::youtube;
  benchmark::Initialize(&argc, argv);
  // Exits with 1 on any flag the library did not consume.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nspeed against the json reader (>1 is faster) and the floor (<=1):\n");
  // These strings must match the `PAGE_SIZES` arguments: 512 << 10, 2 << 20 and 8 << 20.
  for (const char* size : {"524288", "2097152", "8388608"}) {
    std::string arg = std::string("/") + size;
    print_ratio(reporter, "BM_ResultsPage" + arg, "BM_ResultsPageJson" + arg, "vs json");
    // The floor does a subset of the same work, so this ratio is expected at or below 1.
    print_ratio(reporter, "BM_ResultsPage" + arg, "BM_ResultsPageFloor" + arg, "vs floor");
  }
  // The comments runs take no argument, so their names carry no suffix.
  print_ratio(reporter, "BM_CommentsAnswer", "BM_CommentsAnswerJson", "vs json");
  benchmark::Shutdown();
  return 0;
}
