// Reading a streamed answer: a 1 MB event stream fed to the reader in 1-byte, 64-byte and
// 16 KB pieces, as the network hands them over. The floor is the least any reader must do
// with the same bytes: find each line and parse its JSON once, body whole in memory.
// "vs_floor" is the reader's time over the floor's, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "ai/chat_stream.h"
#include "lib/json.h"

namespace kvl::ai {
namespace {

const std::string& stream_body() {
  static const std::string body = [] {
    std::string out;
    for (int n = 0; out.size() < (1 << 20); ++n) {
      out += n % 5 == 0
                 ? R"(data: {"id":"c1","choices":[{"index":0,"delta":{"reasoning_content":"생각 )"
                 : R"(data: {"id":"c1","choices":[{"index":0,"delta":{"content":"가사의 뜻 )";
      out += std::to_string(n) + "\"}}]}\n\n";
    }
    return out + "data: [DONE]\n\n";
  }();
  return body;
}

double floor_seconds(const std::string& body) {
  auto start = std::chrono::steady_clock::now();
  size_t parsed = 0;
  for (size_t pos = 0; pos < body.size();) {
    size_t end = body.find('\n', pos);
    std::string_view line(body.data() + pos, end - pos);
    if (line.starts_with("data: {")) parsed += parse_json(line.substr(6)).has_value();
    pos = end + 1;
  }
  benchmark::DoNotOptimize(parsed);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_StreamReader(benchmark::State& state) {
  const std::string& body = stream_body();
  const auto piece = static_cast<size_t>(state.range(0));
  double floor = 0;
  for (int i = 0; i < 3; ++i) floor += floor_seconds(body);
  floor /= 3;
  double spent = 0;
  size_t events = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    ChatStreamReader reader;
    events = 0;
    auto sink = [&events](std::string_view, const std::string&) { ++events; };
    std::string_view rest(body);
    while (!rest.empty()) {
      size_t n = std::min(piece, rest.size());
      reader.feed(rest.substr(0, n), sink);
      rest.remove_prefix(n);
    }
    benchmark::DoNotOptimize(reader.answer());
    spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["events"] = static_cast<double>(events);
  state.counters["vs_floor"] = spent / static_cast<double>(state.iterations()) / floor;
}
BENCHMARK(BM_StreamReader)->Arg(1)->Arg(64)->Arg(16 << 10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvl::ai

BENCHMARK_MAIN();
