// The GitHub mirror's hot paths: the line-union merge of two large logs, hashing every local
// log on each round, and the requests a round sends per changed file (from the fake's log).
// Each time reports x_floor: its time over the cheapest pass across the same input, measured
// in the same run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/github/fake_github.h"
#include "ghsync/hub_state.h"
#include "ghsync/line_union.h"
#include "ghsync/mirror_round.h"
#include "lib/endpoints.h"
#include "lib/secret_store.h"

namespace kvl::ghsync {
namespace {

namespace fs = std::filesystem;

std::string log_text(int lines, int offset) {
  std::string out;
  for (int i = 0; i < lines; ++i) {
    int n = i + offset;
    out += R"({"r":"rec-)" + std::to_string(n % 5000) + R"(","f":"title","v":"value )" +
           std::to_string(n) + R"(","t":"0001700000000)" + std::to_string(100000 + n) +
           R"(-0000-dev-a"})" + "\n";
  }
  return out;
}

// Seconds per call of `work`, averaged over a few calls.
template <class F>
double seconds_per_call(F&& work, int rounds = 5) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) benchmark::DoNotOptimize(work());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

template <class F, class Floor>
void timed(benchmark::State& state, F&& work, Floor&& floor) {
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(work());
  double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                static_cast<double>(state.iterations());
  state.counters["ms"] = each * 1e3;
  state.counters["x_floor"] = each / seconds_per_call(floor);
}

// Two 100,000-line logs that share half their lines; the floor splits both into lines and
// copies them into one text, which any union must at least do.
void BM_MergeTwoLogsOf100kLines(benchmark::State& state) {
  const std::string local = log_text(100000, 0);
  const std::string hub = log_text(100000, 50000);
  timed(
      state, [&] { return merged_text(local, hub).size(); },
      [&] {
        std::string out;
        out.reserve(local.size() + hub.size());
        for (auto line : text_lines(local)) out.append(line).push_back('\n');
        for (auto line : text_lines(hub)) out.append(line).push_back('\n');
        return out.size();
      });
}
BENCHMARK(BM_MergeTwoLogsOf100kLines)->Unit(benchmark::kMillisecond);

// Every round hashes every local log; the floor is one SHA-256 pass over the same 20 MB.
void BM_HashTwentyLogsOf1MB(benchmark::State& state) {
  std::vector<std::string> logs;
  for (int i = 0; i < 20; ++i) {
    std::string text = log_text(9000, i * 9000);
    text.resize(1 << 20, '\n');
    logs.push_back(std::move(text));
  }
  timed(
      state,
      [&] {
        size_t n = 0;
        for (const auto& log : logs) n += sha256_hex(log).size();
        return n;
      },
      [&] {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
        for (const auto& log : logs) EVP_DigestUpdate(context, log.data(), log.size());
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(context, digest, &size);
        EVP_MD_CTX_free(context);
        return static_cast<size_t>(size + digest[0]);
      });
}
BENCHMARK(BM_HashTwentyLogsOf1MB)->Unit(benchmark::kMillisecond);

struct HubBench {
  fakes::FakeGitHub hub;
  fs::path dir;
  HubRoundInputs inputs;

  HubBench() {
    hub.start();
    set_endpoint_override("github", hub.url());
    set_secret_backend(make_memory_secret_backend());
    (void)save_secret("github", "bench-token");
    std::string pattern = (fs::temp_directory_path() / "kvl-mirror-bench-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    inputs.target = {"o", "r", "main", "apps/kvl/library/log"};
    inputs.log_folder = dir / "log";
    inputs.own_file = "own-1.jsonl";
    inputs.state_path = dir / "state.json";
    fs::create_directories(inputs.log_folder);
  }
  ~HubBench() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void local(const std::string& name, const std::string& text) {
    std::ofstream(inputs.log_folder / name, std::ios::binary) << text;
  }
  void remote(const std::string& name, const std::string& text) {
    hub.put("o/r", "main", inputs.target.hub_folder + "/" + name, text);
  }
};

// Requests per changed file, by what the change asks for: "download" (the hub copy moved),
// "upload" (the local copy moved), "merge" (both). x_floor: the round's time over a round in
// which nothing moved (one listing).
void BM_RoundRequestsPerChangedFile(benchmark::State& state) {
  const int files = 10;
  const int kind = static_cast<int>(state.range(0));
  HubBench b;
  for (int i = 0; i < files; ++i) {
    std::string name = "peer-" + std::to_string(i) + ".jsonl";
    b.local(name, log_text(200, i * 1000));
    b.remote(name, log_text(200, i * 1000));
  }
  (void)github_sync_body(b.inputs);  // agree on every file
  int step = 0;
  auto change = [&] {
    ++step;
    for (int i = 0; i < files; ++i) {
      std::string name = "peer-" + std::to_string(i) + ".jsonl";
      std::string line = R"({"r":"x","f":"y","v":)" + std::to_string(step) + "}\n";
      if (kind != 1) b.remote(name, b.hub.file("o/r", "main", b.inputs.target.hub_folder + "/" + name).value_or("") + "h" + line);
      if (kind != 0) std::ofstream(b.inputs.log_folder / name, std::ios::binary | std::ios::app) << "l" << line;
    }
  };
  size_t requests = 0;
  std::int64_t rounds = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    change();
    b.hub.clear_requests();
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    auto r = github_sync_body(b.inputs);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(r.ok());
    requests += b.hub.requests().size();
    ++rounds;
  }
  double in_step = seconds_per_call([&] { return github_sync_body(b.inputs).ok(); });
  state.counters["requests_per_changed_file"] =
      (static_cast<double>(requests) / static_cast<double>(rounds) - 1.0) / files;
  state.counters["x_floor"] = seconds / static_cast<double>(rounds) / in_step;
  state.SetLabel(kind == 0 ? "download" : kind == 1 ? "upload" : "merge");
}
BENCHMARK(BM_RoundRequestsPerChangedFile)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvl::ghsync

BENCHMARK_MAIN();
