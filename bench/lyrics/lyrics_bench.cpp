// The lyrics texts the native side cuts on every song: a Genius song page (and pages built to
// make the scan slow), NetEase's LRC turned into plain text, and an LRCLIB search answer.
// Each reports x_floor: its time over one copy-and-count pass across the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "lyrics/genius.h"
#include "lyrics/lrclib.h"
#include "lyrics/sites.h"
#include "lyrics/synced.h"

namespace kvl::lyrics {
namespace {

// Used both as the size the built inputs grow to and as the unit of ms_per_MB; input_MB divides by
// a decimal million instead.
constexpr size_t kMB = 1 << 20;

// Seconds for the cheapest pass that reads every byte: copy it and count "<".
double floor_seconds(const std::string& input) {
  // Each round copies the input anew, paying an allocation and a full copy, then reads every byte
  // counting '<'; the result is the mean of twenty rounds.
  constexpr int kRounds = 20;
  size_t count = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    std::string copy = input;
    count += static_cast<size_t>(std::count(copy.begin(), copy.end(), '<'));
    benchmark::DoNotOptimize(copy.data());
  }
  benchmark::DoNotOptimize(count);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

// Times the whole benchmark loop, then measures the floor after it on the same input: a 2 MB input
// taking 3 ms per call gives ms_per_MB 1.5.
template <class F>
void run(benchmark::State& state, const std::string& input, F&& work) {
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(work(input));
  double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
  state.counters["input_MB"] = static_cast<double>(input.size()) / 1e6;
  state.counters["ms_per_MB"] = each * 1e3 / (static_cast<double>(input.size()) / kMB);
  state.counters["x_floor"] = each / floor_seconds(input);
}

// Page chrome, a navigation div and an inline script, repeated until at least `bytes` are written.
std::string filler(size_t bytes) {
  std::string out;
  while (out.size() < bytes) {
    out += R"(<div class="Nav"><a href="/artists/x">Artist</a><span class="c">Some page chrome</span></div>)"
           "\n<script>window.__PRELOADED_STATE__ = JSON.parse('{\\\"x\\\":1}');</script>\n";
  }
  return out;
}

std::string song_page() {
  std::string containers;
  for (int c = 0; c < 3; ++c) {
    containers += R"(<div data-lyrics-container="true" class="Lyrics__Container">)";
    for (int line = 0; line < 40; ++line) {
      containers += "<a href=\"/x\"><span>Line " + std::to_string(line) +
                    " of the verse &amp; chorus, &#x27;quoted&#x27;</span></a><br/>";
      if (line % 3 == 0) {
        containers += R"(<div class="Ad" data-exclude-from-selection="true"><div>ad</div></div>)";
      }
    }
    containers += "</div>";
  }
  // The containers come after half a megabyte of chrome, so the scan must cross it before reaching
  // any lyrics.
  std::string page = "<!DOCTYPE html><html><head></head><body>" + filler(kMB / 2) + containers;
  // std::min keeps the subtraction from wrapping when the page is already near kMB; the 16 bytes
  // held back cover the closing tags.
  page += filler(kMB - std::min(kMB, page.size() + 16));
  return page + "</body></html>";
}

// Kind 0 swaps the opening container for a plain div plus 5,000 bare attribute words; kind 1 puts
// 10,000 exclusion paragraphs in one unclosed container; other kinds nest 10,000 unclosed
// containers.
std::string hostile_page(int kind) {
  std::string page = R"(<div data-lyrics-container="true">)";
  if (kind == 0) {
    page = "<div>x</div>";
    for (int i = 0; i < 5000; ++i) page += "data-lyrics-container ";
  } else if (kind == 1) {
    for (int i = 0; i < 10000; ++i) page += R"(<p data-exclude-from-selection="true">)";
  } else {
    for (int i = 0; i < 10000; ++i) page += R"(<div data-lyrics-container="true">)";
  }
  return page + filler(kMB - page.size());
}

void BM_GeniusPage(benchmark::State& state) {
  static const std::string page = song_page();
  run(state, page, [](const std::string& p) { return genius_page_text(p); });
}
BENCHMARK(BM_GeniusPage)->Unit(benchmark::kMillisecond);

// 0: 5,000 stray attributes, 1: 10,000 exclusions, 2: 10,000 nested unclosed divs.
void BM_GeniusHostilePage(benchmark::State& state) {
  const std::string page = hostile_page(static_cast<int>(state.range(0)));
  run(state, page, [](const std::string& p) { return genius_page_text(p); });
}
BENCHMARK(BM_GeniusHostilePage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_LrcToPlain(benchmark::State& state) {
  static const std::string lrc = [] {
    std::string out = "[ar:Someone]\n[ti:Song]\n";
    for (int i = 0; out.size() < kMB; ++i) {
      // Seconds cycle through 0 to 59, padded to two digits: i = 65 gives s = 5 and the text 05.
      int s = i % 60;
      std::string t = (s < 10 ? "0" : "") + std::to_string(s);
      // Each line has a line stamp, four word stamps and a CRLF ending; the last word is written
      // as byte escapes.
      out += "[01:" + t + ".00]<01:" + t + ".00>Word <01:" + t + ".25>by <01:" + t +
             ".50>word <01:" + t + ".75>\xEB\x85\xB8\xEB\x9E\x98\r\n";
    }
    return out;
  }();
  run(state, lrc, [](const std::string& text) { return lrc_to_plain(text); });
}
BENCHMARK(BM_LrcToPlain)->Unit(benchmark::kMillisecond);

std::string search_answer() {
  std::string out = "[";
  // Entries of one shape, each with plain lyrics and null synced lyrics, are added until the array
  // reaches a megabyte; the comma goes before every entry but the first.
  for (int i = 0; out.size() < kMB; ++i) {
    if (i) out += ",";
    out += R"({"id":)" + std::to_string(i) + R"(,"trackName":"Song )" + std::to_string(i) +
           R"(","artistName":"Band","albumName":"Album","duration":215.0,"instrumental":false,)"
           R"("plainLyrics":"Line one\nLine two\nLine three\nLine four",)"
           R"("syncedLyrics":null})";
  }
  return out + "]";
}

// Both readers of an answer: the candidate list and the lookup's choice with no synced entry.
void BM_SearchAnswer(benchmark::State& state) {
  static const std::string answer = search_answer();
  run(state, answer, [](const std::string& body) {
    // One parse feeds both readers; adding the count and the pick's ok flag makes both results
    // part of the returned value.
    auto parsed = read_json_body(body);
    return read_candidates(*parsed).size() + pick_search_entry(*parsed, "").ok();
  });
}
BENCHMARK(BM_SearchAnswer)->Unit(benchmark::kMillisecond);

// The parse alone, to see how much of the above is reading the entries.
void BM_SearchAnswerParseOnly(benchmark::State& state) {
  static const std::string answer = search_answer();
  run(state, answer, [](const std::string& body) { return read_json_body(body).ok(); });
}
BENCHMARK(BM_SearchAnswerParseOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvl::lyrics

BENCHMARK_MAIN();
