// The memory a read of a log of invalid bytes costs, as a ratio to its floor: the file's bytes
// once and their mended text (three bytes each) once. Each read runs in a child process of its
// own, so its peak is its own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/atomic_file.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 64 << 20;

const fs::path& invalid_log() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / ("kvl-mend-bench-" + std::to_string(::getpid()));
    std::ofstream(p, std::ios::binary) << std::string(kFileBytes, '\xFF');
    return p;
  }();
  return path;
}

long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The peak growth of a child that runs `read`, in bytes.
template <class Read>
double child_peak_bytes(Read read) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    long before = peak_kib();
    read();
    long grew = peak_kib() - before;
    (void)!::write(out[1], &grew, sizeof grew);
    std::_Exit(0);
  }
  long grew = -1;
  (void)!::read(out[0], &grew, sizeof grew);
  ::close(out[0]);
  ::close(out[1]);
  ::waitpid(pid, nullptr, 0);
  return static_cast<double>(grew) * 1024;
}

void report(benchmark::State& state, double peak) {
  state.counters["peak_MiB"] = peak / (1 << 20);
  state.counters["ratio"] = peak / (4.0 * kFileBytes);
}

void BM_MendIntoReadBuffer(benchmark::State& state) {
  const fs::path& path = invalid_log();
  double peak = 0;
  for (auto _ : state) {
    peak = child_peak_bytes([&] {
      kvl::ReadBuffer buffer;
      auto text = kvl::read_text_file(path, buffer, nullptr, {.lossy_utf8 = true});
      benchmark::DoNotOptimize(text);
    });
  }
  report(state, peak);
}
BENCHMARK(BM_MendIntoReadBuffer)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MendIntoString(benchmark::State& state) {
  const fs::path& path = invalid_log();
  double peak = 0;
  for (auto _ : state) {
    peak = child_peak_bytes([&] {
      auto text = kvl::read_text_file(path, nullptr, {.lossy_utf8 = true});
      benchmark::DoNotOptimize(text);
    });
  }
  report(state, peak);
}
BENCHMARK(BM_MendIntoString)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove(invalid_log());
  return 0;
}
