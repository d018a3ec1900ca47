// Scanning fact and encyclopedia pages. Each figure is also given as a multiple of one copying
// pass over the same bytes (x_copy), measured in the same run, since absolute times on shared
// machines move from run to run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "facts/song_facts.h"
#include "knowledge/namu.h"
#include "lib/html_text.h"

namespace {

// A namu-like article: navigation, inline scripts and styles, the overview, then sections.
std::string namu_page(size_t bytes) {
  // The head holds a style rule, a script whose string contains a tag, and an og:title meta with
  // an escaped ampersand, which both readers must skip or decode.
  std::string page = "<html><head><style>.a{color:red}</style><script>var x = '<b>';</script>"
                     "<meta property=\"og:title\" content=\"블루 하버 &amp; 친구들\"></head><body>";
  page += "<h2>1. 개요 [편집]</h2><p>블루 하버는 부산에서 결성된 밴드이다. 2011년에 데뷔했다.</p>";
  int n = 2;
  // Whole sections are appended until the page reaches `bytes`, so it can end up to one section
  // larger than asked.
  while (page.size() < bytes) {
    // Each section mixes a link, named and numeric entities, a script whose JSON holds a div tag,
    // a quote and a table.
    page += "<h2>" + std::to_string(n++) + ". 활동 [편집]</h2><div class=\"x\"><p>2012년에 "
            "<a href=\"/w/a\">첫 앨범</a>을 냈다 &lt;정규&gt; &#44032; &nbsp;</p>"
            "<script>window.__data = {\"k\": \"<div>\"};</script><blockquote>인용</blockquote>"
            "<table><tr><td>표</td></tr></table></div>";
  }
  return page;
}

std::string songfacts_page(size_t bytes) {
  std::string page = "<html><script>var a=1;</script><ul class=\"songfacts-results\">";
  while (page.size() < bytes) {
    page += "<li>The band wrote this song on a ferry at night &amp; recorded it in one take. "
            "<a href=\"/facts/x/y\">more</a></li>";
  }
  return page + "</ul></html>";
}

// The floor is five ascii_lower passes, each building a new string of the page's length, averaged;
// summing the sizes keeps the copies from being dropped.
double copy_pass_ns(const std::string& page) {
  auto start = std::chrono::steady_clock::now();
  constexpr int kReps = 5;
  size_t sink = 0;
  for (int i = 0; i < kReps; ++i) sink += kvl::html::ascii_lower(page).size();
  benchmark::DoNotOptimize(sink);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
             .count() / kReps;
}

void report(benchmark::State& state, const std::string& page, double floor_ns,
            std::chrono::steady_clock::duration spent) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  // `spent` covers the whole timed loop, so dividing by iterations gives nanoseconds per pass: 6
  // ms per iteration over a 2 ms copy gives x_copy 3.
  double per_iter = std::chrono::duration<double, std::nano>(spent).count() /
                    static_cast<double>(state.iterations());
  state.counters["x_copy"] = per_iter / floor_ns;
}

void BM_NamuOverview(benchmark::State& state) {
  const std::string page = namu_page(static_cast<size_t>(state.range(0)));
  // The floor is taken before the loop, on the same page and in the same run as the figure it
  // divides.
  const double floor_ns = copy_pass_ns(page);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto title = kvl::knowledge::meta_og_title(page);
    auto overview = kvl::knowledge::overview_paragraphs(kvl::knowledge::html_text(page));
    benchmark::DoNotOptimize(title);
    benchmark::DoNotOptimize(overview);
  }
  report(state, page, floor_ns, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_NamuOverview)->Arg(512 << 10)->Arg(2 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

void BM_SongfactsPage(benchmark::State& state) {
  const std::string page = songfacts_page(500 << 10);
  const double floor_ns = copy_pass_ns(page);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    size_t kept = 0;
    // Each list item's text is converted and its length summed; every href is then collected in a
    // second scan of the whole page.
    for (const auto& item : kvl::facts::html_blocks(page, "li")) {
      kept += kvl::facts::html_to_text(item).size();
    }
    auto hrefs = kvl::facts::collect_hrefs(page);
    benchmark::DoNotOptimize(kept);
    benchmark::DoNotOptimize(hrefs);
  }
  report(state, page, floor_ns, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_SongfactsPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
