// The dataset signature the interface polls every few seconds, over log folders of 10, 100 and
// 1,000 device logs, against a plain listing of the same folder measured in the same run.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "commands/register.h"
#include "lib/data_dir.h"
#include "support/null_host.h"
#include "tavro-sync/context.h"

namespace {

namespace fs = std::filesystem;


struct Root {
  fs::path path;
  Root() {
    std::string pattern = fs::temp_directory_path() / "kvl-sigbench-XXXXXX";
    path = ::mkdtemp(pattern.data());
  }
  ~Root() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

Root& root() {
  static Root r;
  return r;
}

// A log folder of `files` device logs plus the entries a listing must pass over.
fs::path make_dataset(int files) {
  const std::string ds = "apps/kvl/lib" + std::to_string(files);
  const fs::path log = root().path / ds / "log";
  if (!fs::exists(log)) {
    fs::create_directories(log / "_history");
    for (int i = 0; i < files; ++i) {
      std::ofstream(log / ("device-" + std::to_string(i) + "-ab12.jsonl"))
          << "{\"tavro\":\"log\",\"v\":1}\n";
    }
    std::ofstream(log / "notes.txt") << "x";
  }
  return log;
}

// The floors: opening the folder and reading every entry name, nothing else; and the same
// with the one metadata read per entry that any change detector needs.
double listing_ns(const fs::path& folder, bool stat_each = false) {
  constexpr int kReps = 20;
  size_t names = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kReps; ++i) {
    DIR* dir = ::opendir(folder.c_str());
    while (const dirent* entry = ::readdir(dir)) {
      struct stat info {};
      names += stat_each ? ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0
                         : entry->d_name[0] != 0;
    }
    ::closedir(dir);
  }
  benchmark::DoNotOptimize(names);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
             .count() / kReps;
}

// Per call, against both floors of the same folder.
void report(benchmark::State& state, int files, double floor_ns, double stat_floor_ns,
            std::chrono::steady_clock::time_point start) {
  const double per_call = std::chrono::duration<double, std::nano>(
                              std::chrono::steady_clock::now() - start)
                              .count() /
                          static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * files);
  state.counters["x_listing"] = per_call / floor_ns;
  state.counters["x_list_stat"] = per_call / stat_floor_ns;
}

void BM_SyncSigCommand(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const fs::path log = make_dataset(files);
  kvl::set_data_dir(root().path / "data");
  kvl::NullHost host;
  kvl::Dispatcher dispatcher(host);
  kvl::register_all_commands(dispatcher);
  const kvl::json args = {{"root", root().path.native()},
                          {"ds", "apps/kvl/lib" + std::to_string(files)}};
  const double floor_ns = listing_ns(log);
  const double stat_floor_ns = listing_ns(log, true);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    kvl::Answer answer = kvl::call_now(dispatcher, "tavsync_sig", args);
    if (answer.kind != kvl::Answer::Kind::Json) state.SkipWithError(answer.body.c_str());
    benchmark::DoNotOptimize(answer);
  }
  report(state, files, floor_ns, stat_floor_ns, start);
}
BENCHMARK(BM_SyncSigCommand)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same signature without the command layer around it.
void BM_DatasetSignature(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const fs::path log = make_dataset(files);
  const std::string ds = "apps/kvl/lib" + std::to_string(files);
  const double floor_ns = listing_ns(log);
  const double stat_floor_ns = listing_ns(log, true);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto signature = kvl::sync::dataset_signature(root().path, ds);
    benchmark::DoNotOptimize(signature);
  }
  report(state, files, floor_ns, stat_floor_ns, start);
}
BENCHMARK(BM_DatasetSignature)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
