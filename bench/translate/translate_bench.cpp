// Cutting lyrics into chunks and joining the translations back (every chunked translator, on
// texts up to 1 MB), and signing one Amazon Translate request. Each reports its cost as a
// ratio to a floor measured in the same run: splitting and rejoining the same text at "\n",
// and the SHA-256 of the same body.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "lyrics/chunking.h"
#include "lyrics/sigv4.h"

namespace kvl::lyrics {
namespace {

// Lyrics-like lines with Hangul, and now and then a paragraph longer than the limit.
std::string lyrics_text(size_t target) {
  std::string text;
  for (int n = 0; text.size() < target; ++n) {
    if (n % 40 == 39) {
      for (int s = 0; s < 40; ++s)
        text += "This is sentence " + std::to_string(s) + " of a long note. ";
    } else if (n % 7 == 6) {
      // a blank line between verses
    } else {
      text += "\uB098\uB294 \uB108\uC758 \uB178\uB798\uB97C line " + std::to_string(n) + " (oh oh)";
    }
    text += '\n';
  }
  return text;
}

std::string floor_split_join(const std::string& text) {
  std::vector<std::string_view> lines = split_lines(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

template <class F>
double seconds_per_call(F f, int calls) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(f());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

void BM_ChunkAndJoin(benchmark::State& state) {
  std::string text = lyrics_text(static_cast<size_t>(state.range(0)));
  auto work = [&text] {
    std::vector<LyricsChunk> chunks = chunk_lyrics(text, 1500);
    std::vector<std::string> translations;
    translations.reserve(chunks.size());
    for (const auto& c : chunks) translations.push_back(c.text);
    return join_chunks(chunks, translations);
  };
  for (auto _ : state) benchmark::DoNotOptimize(work());
  int calls = std::max(1, static_cast<int>(2'000'000 / text.size()));
  double ours = seconds_per_call(work, calls);
  double floor = seconds_per_call([&text] { return floor_split_join(text); }, calls);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["x_floor"] = ours / floor;
}
BENCHMARK(BM_ChunkAndJoin)
    ->Arg(10 << 10)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond);

void BM_SignOneChunk(benchmark::State& state) {
  std::string body = R"({"SourceLanguageCode":"auto","TargetLanguageCode":"ko","Text":")" +
                     std::string(4000, 'x') + R"("})";
  auto sign = [&body] {
    return sign_translate_request("AKIDEXAMPLE", "SECRETkey/EXAMPLE+1", "eu-west-1",
                                  "translate.eu-west-1.amazonaws.com", "20240305T060708Z", body);
  };
  for (auto _ : state) benchmark::DoNotOptimize(sign());
  double ours = seconds_per_call(sign, 2000);
  double floor = seconds_per_call([&body] { return sha256_hex(body); }, 2000);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["x_sha256_of_body"] = ours / floor;
}
BENCHMARK(BM_SignOneChunk)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kvl::lyrics

BENCHMARK_MAIN();
