// Reading a request with the depth bound against nlohmann's plain parse of the same text,
// timed in the same loop: "ratio" is what the bound costs on every command.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "lib/json.h"

namespace {

using Clock = std::chrono::steady_clock;

// A library save: one long text argument.
std::string store_write_body() {
  std::string line =
      R"({\"id\":\"v1\",\"title\":\"노래 제목\",\"artist\":\"가수\",\"at\":1700000000})";
  std::string text;
  while (text.size() < (2 << 20)) text += line + "\\n";
  return R"({"name":"library.jsonl","text":")" + text + R"("})";
}

// A sync write: many small records with nested values.
std::string sync_ops_body() {
  std::string ops;
  for (int i = 0; i < 5000; ++i) {
    if (i > 0) ops += ',';
    ops += R"({"r":"rec)" + std::to_string(i) +
           R"(","f":"title","v":{"text":"x","tags":["a","b"],"at":[1,2,{"n":3}]}})";
  }
  return R"({"root":"/r","ds":"d","ops":[)" + ops + "]}";
}

void run(benchmark::State& state, const std::string& body) {
  double plain = 0;
  double bounded = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto a = kvl::json::parse(body);
    auto t1 = Clock::now();
    auto b = kvl::parse_request_json(body);
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    plain += std::chrono::duration<double>(t1 - t0).count();
    bounded += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  state.counters["ratio"] = bounded / plain;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_StoreWriteBody(benchmark::State& state) {
  static const std::string body = store_write_body();
  run(state, body);
}
BENCHMARK(BM_StoreWriteBody)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SyncOpsBody(benchmark::State& state) {
  static const std::string body = sync_ops_body();
  run(state, body);
}
BENCHMARK(BM_SyncOpsBody)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
