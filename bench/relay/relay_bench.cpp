// The relay's hot paths, each against a floor measured in the same loop ("ratio"):
//   pending lines of a 100,000-line own log (90 % acknowledged) built and gzipped, against
//     splitting the log into lines and gzipping the pending text in one go;
//   1 and 100 relayed lines applied to a log of 10,000 and 100,000 lines: warm (the program
//     knows the log's stamps from its last apply) against appending the same lines in one
//     write, and cold (the log changed behind it, as after a start or a mirror round) against
//     reading the log once and that append;
//   a round pulling 200 pages of 1,000 ops into 5 device logs, against fetching the same
//     pages and dropping them;
//   the live stream applying events that arrive one per HTTP chunk across 3 devices with
//     50,000-line logs, against the same events arriving in one chunk (x_one_chunk) and against
//     appending the same lines one write per device (x_append).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "fakes/relay/fake_relay.h"
#include "lib/atomic_file.h"
#include "relay/apply.h"
#include "relay/round.h"
#include "relay/stream.h"
#include "tavro-sync/log_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kvl::relay;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string stamp(long n, std::string_view dev) {
  // The counter carries n's last four digits, the time the rest, so stamps rise with n.
  char buf[48];
  long rest = n / 10000;
  std::snprintf(buf, sizeof buf, "2024-05-%02ldT%02ld:%02ld:%02ld.000Z/%04ld/", 1 + rest / 86400,
                (rest / 3600) % 24, (rest / 60) % 60, rest % 60, n % 10000);
  return buf + std::string(dev);
}

std::string line(long n, std::string_view dev) {
  return R"({"r":"yt:v)" + std::to_string(n % 5000) +
         R"(","f":"title","v":"노래 제목 )" + std::to_string(n) + R"(","t":")" + stamp(n, dev) +
         R"("})";
}

std::string header(std::string_view dev) {
  return R"({"tavro":"log","v":1,"ds":"kvl.library","dev":")" + std::string(dev) + R"("})";
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = fs::temp_directory_path() / "kvl-relay-bench-XXXXXX";
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

RelaySession bench_session(const fs::path& dir, std::string url = "http://127.0.0.1:1") {
  RelaySession s;
  s.base_url = std::move(url);
  s.device_id = "dev-a";
  s.dotted_ds = "kvl.library";
  s.log_dir = dir / "log";
  s.state_path = dir / "relay-state.json";
  return s;
}

void BM_BuildAndGzipPending(benchmark::State& state) {
  std::string log = header("dev-a") + "\n";
  for (long i = 0; i < 100000; ++i) log += line(i, "dev-a") + "\n";
  const std::string acked = stamp(89999, "dev-a");
  double ours = 0;
  double floor = 0;
  size_t pending_count = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto pending = pending_own_lines(log, acked, "dev-a");
    std::stable_sort(pending.begin(), pending.end(),
                     [](const PendingLine& a, const PendingLine& b) { return a.stamp < b.stamp; });
    size_t bytes = 0;
    for (size_t at = 0; at < pending.size(); at += kPushBatchLines) {
      std::span<const PendingLine> batch(pending.data() + at,
                                         std::min(kPushBatchLines, pending.size() - at));
      bytes += gzip_member(push_batch_text("dev-a", "kvl.library", batch))->size();
    }
    ours += seconds_since(t0);
    pending_count = pending.size();
    benchmark::DoNotOptimize(bytes);

    // Floor: find the line ends, then gzip the last tenth's text in one piece.
    auto t1 = Clock::now();
    size_t lines = std::count(log.begin(), log.end(), '\n');
    size_t tail = log.size() - log.size() / 10;
    auto packed = gzip_member(std::string_view(log).substr(tail));
    floor += seconds_since(t1);
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(packed);
  }
  state.counters["ratio"] = ours / floor;
  state.counters["pending"] = static_cast<double>(pending_count);
}
BENCHMARK(BM_BuildAndGzipPending)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ApplyLines(benchmark::State& state) {
  const long new_lines = state.range(0);
  const long log_lines = state.range(1);
  const bool cold = state.range(2) != 0;
  TempDir dir;
  RelaySession session = bench_session(dir.path);
  fs::create_directories(session.log_dir);
  const fs::path path = session.log_dir / "dev-b.jsonl";
  {
    std::ofstream out(path, std::ios::binary);
    out << header("dev-b") << "\n";
    for (long i = 0; i < log_lines; ++i) out << line(i, "dev-b") << "\n";
  }
  const fs::path floor_path = dir.path / "floor.jsonl";
  fs::copy_file(path, floor_path);
  long next = log_lines;
  // The first apply reads the log whole; warm rows measure the ones after.
  (void)apply_pulled_ops(session, {{"dev-b", line(next++, "dev-b")}});
  double ours = 0;
  double floor = 0;
  for (auto _ : state) {
    std::vector<RelayedLine> batch;
    std::string block;
    for (long i = 0; i < new_lines; ++i) {
      batch.push_back({"dev-b", line(next++, "dev-b")});
      block += batch.back().line + "\n";
    }
    if (cold) {
      // Another writer touched the log: its stamps must be read again.
      state.PauseTiming();
      ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
      state.ResumeTiming();
    }
    auto t0 = Clock::now();
    auto appended = apply_pulled_ops(session, batch);
    ours += seconds_since(t0);
    if (!appended || *appended != static_cast<uint64_t>(new_lines)) state.SkipWithError("apply");
    auto t1 = Clock::now();
    if (cold) {
      auto text = kvl::read_text_file(floor_path);
      benchmark::DoNotOptimize(text);
    }
    (void)kvl::sync::append_file(floor_path, block);
    floor += seconds_since(t1);
  }
  state.counters["ratio"] = ours / floor;
  state.SetItemsProcessed(state.iterations() * new_lines);
  state.SetLabel(cold ? "cold: floor reads the log and appends" : "warm: floor appends");
}
BENCHMARK(BM_ApplyLines)
    ->Args({1, 10000, 0})
    ->Args({100, 10000, 0})
    ->Args({1, 100000, 0})
    ->Args({100, 100000, 0})
    ->Args({1, 100000, 1})
    ->Args({100, 100000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_PullPages(benchmark::State& state) {
  kvl::fakes::FakeRelay relay;
  relay.start();
  const long ops = 200 * 1000;
  for (long i = 0; i < ops; ++i) {
    std::string dev = "dev-" + std::string(1, static_cast<char>('b' + i % 5));
    relay.add_op("kvl.library", dev, line(i, dev));
  }
  TempDir dir;
  RelaySession session = bench_session(dir.path, relay.url());
  double ours = 0;
  double floor = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(session.log_dir);
    fs::remove(session.state_path);
    state.ResumeTiming();
    auto t0 = Clock::now();
    auto result = relay_round_body(session);
    ours += seconds_since(t0);
    if (!result || result->down != static_cast<uint64_t>(ops)) state.SkipWithError("round");

    // Floor: the same 200 pages fetched and dropped.
    auto client = relay_http_client();
    auto t1 = Clock::now();
    for (long since = 0; since < ops; since += 1000) {
      auto page = client->send(relay_request(
          "GET", session, "/v1/pull?since=" + std::to_string(since) + "&ds=kvl.library&limit=1000"));
      benchmark::DoNotOptimize(page);
    }
    floor += seconds_since(t1);
  }
  state.counters["ratio"] = ours / floor;
  state.counters["ops/s"] = benchmark::Counter(static_cast<double>(ops) * state.iterations() / ours);
}
BENCHMARK(BM_PullPages)->Unit(benchmark::kMillisecond)->Iterations(2);

// Seconds until the stream task has applied `pieces`: from the first byte sent until the
// saved cursor reaches `last_seq`.
double stream_seconds(kvl::fakes::FakeRelay& relay, const RelaySession& session,
                      const std::vector<std::string>& pieces, long last_seq) {
  std::atomic<uint64_t> generation{1};
  StreamOptions options;
  options.generation = &generation;
  std::thread task([&] { relay_stream_task(session, 1, options); });
  relay.wait_for_streams(1);
  auto t0 = Clock::now();
  relay.stream_send(pieces, 0);
  while (load_relay_state(session.state_path).cursor < last_seq) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double seconds = seconds_since(t0);
  generation = 2;
  relay.close_streams();
  task.join();
  return seconds;
}

void BM_StreamApply(benchmark::State& state) {
  const long events = state.range(0);
  const char* devices[] = {"dev-b", "dev-c", "dev-d"};
  kvl::fakes::FakeRelay relay;
  relay.start();
  TempDir dir;
  RelaySession session = bench_session(dir.path, relay.url());
  fs::create_directories(session.log_dir);
  for (const char* dev : devices) {
    std::ofstream out(session.log_dir / (std::string(dev) + ".jsonl"), std::ios::binary);
    out << header(dev) << "\n";
    for (long i = 0; i < 50000; ++i) out << line(i, dev) << "\n";
  }
  long next = 50000;
  long seq = 0;
  double ours = 0;
  double one_chunk = 0;
  double floor = 0;
  auto make_events = [&](std::vector<std::pair<std::string, std::string>>& sent) {
    std::vector<std::string> pieces;
    for (long i = 0; i < events; ++i) {
      std::string dev = devices[i % 3];
      std::string l = line(next++, dev);
      kvl::ordered_json op = {{"kind", "op"}, {"seq", ++seq}, {"dev", dev}, {"line", l}};
      pieces.push_back("event: op\ndata: " + op.dump() + "\n\n");
      sent.emplace_back(dev, l);
    }
    return pieces;
  };
  for (auto _ : state) {
    std::vector<std::pair<std::string, std::string>> sent;
    std::vector<std::string> pieces = make_events(sent);
    ours += stream_seconds(relay, session, pieces, seq);

    std::vector<std::pair<std::string, std::string>> unused;
    std::vector<std::string> burst = make_events(unused);
    std::string whole;
    for (const std::string& piece : burst) whole += piece;
    one_chunk += stream_seconds(relay, session, {whole}, seq);

    std::map<std::string, std::string> blocks;
    for (const auto& [dev, l] : sent) blocks[dev] += l + "\n";
    auto t1 = Clock::now();
    const fs::path floor_dir = dir.path / "floor";
    for (const auto& [dev, block] : blocks) {
      (void)kvl::sync::append_file(floor_dir / (dev + ".jsonl"), block);
    }
    floor += seconds_since(t1);
  }
  const double total = static_cast<double>(events) * state.iterations();
  state.counters["events/s"] = total / ours;
  state.counters["x_one_chunk"] = ours / one_chunk;
  state.counters["x_append"] = ours / floor;
}
BENCHMARK(BM_StreamApply)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
