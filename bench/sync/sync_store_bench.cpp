// The sync store's hot paths, each against a floor measured in the same run: reading device
// logs (parse_log against simdjson and nlohmann parsing the same lines), the canonical writer
// (against nlohmann's dump of the same values), reading and merging a dataset (against a plain
// read of its files plus a simdjson parse of every line), five devices' logs of a 10,000-node
// library read through the command with the memory it takes and keeps, writing onto large own
// logs (against a plain append of the same bytes), the first flush of a 10,000-node library
// through the command (against parsing its request and appending its log in one write) and
// compaction (against reading the log and one synced write of the same bytes). After one read
// of the five logs with glibc's own allocator, the process uses the program's allocator
// setting, so large blocks come and go as they do there.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <simdjson.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "commands/register.h"
#include "lib/atomic_file.h"
#include "lib/data_dir.h"
#include "platform/memory.h"
#include "support/null_host.h"
#include "tavro-sync/app.h"
#include "tavro-sync/compact.h"
#include "tavro-sync/device_log.h"
#include "tavro-sync/log_files.h"
#include "tavro-sync/merge.h"

namespace {

namespace fs = std::filesystem;
using kvl::json;
using namespace kvl::sync;
using Clock = std::chrono::steady_clock;

struct TempRoot {
  fs::path path;
  TempRoot() {
    std::string pattern = fs::temp_directory_path() / "kvl-storebench-XXXXXX";
    path = ::mkdtemp(pattern.data());
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TempRoot& temp() {
  static TempRoot root;
  return root;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A line of /proc/self/status in MB ("VmRSS", "VmHWM").
double status_mb(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
  }
  return 0;
}

// Starts a new peak: VmHWM falls back to the present resident size.
void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::string stamp_at(std::int64_t ms, std::uint32_t counter, std::string_view device) {
  return format_stamp(ms, counter, device);
}

// A library node's field as the interface writes it: titles, ids, ranks and small objects,
// about 150 bytes a line.
json library_value(std::mt19937_64& random, int field) {
  switch (field % 8) {
    case 0: return "Some Song Title (Official Video) " + std::to_string(random() % 100000);
    case 1: return "dQw4w9WgXcQ" + std::to_string(random() % 10);
    case 2: return "a" + std::to_string(random() % 1000) + "V";
    case 3: return static_cast<std::uint64_t>(random() % 1'000'000);
    case 4: return json{{"w", 1280}, {"h", 720}, {"u", "https://i.ytimg.com/vi/x/hq.jpg"}};
    case 5: return (random() % 2) == 0;
    case 6: return 1.5 + static_cast<double>(random() % 100) / 8.0;
    default: return json::array({"tag", "k-pop", static_cast<std::uint64_t>(random() % 50)});
  }
}

std::string field_name(int field) {
  static const char* names[] = {"title", "videoId", "rank", "addedAt", "thumb", "done", "ratio", "tags"};
  return names[field % 8];
}

// `lines` record lines of one device: keys from 5,000 records × 8 fields, 20 % of the lines
// rewriting a key already written.
std::vector<SyncRecord> device_lines(std::size_t lines, std::string_view device,
                                     std::uint64_t seed, std::size_t key_offset = 0) {
  std::mt19937_64 random(seed);
  std::vector<SyncRecord> out;
  out.reserve(lines);
  std::int64_t ms = 1'714'555'800'000;
  std::size_t next_key = key_offset;
  for (std::size_t i = 0; i < lines; ++i) {
    std::size_t key = (i > 0 && random() % 5 == 0) ? key_offset + random() % (next_key - key_offset + 1)
                                                   : next_key++;
    key %= 40'000;
    ms += static_cast<std::int64_t>(random() % 3);
    out.push_back({"node-" + std::to_string(key / 8), field_name(static_cast<int>(key % 8)),
                   library_value(random, static_cast<int>(key % 8)),
                   stamp_at(ms, static_cast<std::uint32_t>(i % 10), device)});
  }
  return out;
}

std::string log_text(const std::vector<SyncRecord>& records, std::string_view device) {
  std::string text = log_header_line("kvl.library", device) + "\n";
  for (const SyncRecord& record : records) {
    append_record_line(text, record);
    text += '\n';
  }
  return text;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// 100,000 library lines; the second form has 10 % bad lines and "\r\n" line ends.
const std::string& parse_input(bool messy) {
  static const std::string plain = log_text(device_lines(100'000, "office-pc-7k2q", 1), "office-pc-7k2q");
  static const std::string dirty = [] {
    std::string out;
    std::mt19937_64 random(2);
    for (std::string_view line : split_lines(plain)) {
      if (random() % 10 == 0) {
        out.append(line.substr(0, line.size() / 2));  // a torn line
      } else {
        out.append(line);
      }
      out += "\r\n";
    }
    return out;
  }();
  return messy ? dirty : plain;
}

double simdjson_floor_s(std::string_view text) {
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text.data(), text.size());
  std::size_t objects = 0;
  auto start = Clock::now();
  for (std::string_view line : split_lines(std::string_view(padded.data(), padded.size()))) {
    auto document = parser.parse(line.data(), line.size(), false);
    objects += !document.error() && document.value_unsafe().is_object();
  }
  benchmark::DoNotOptimize(objects);
  return seconds_since(start);
}

double nlohmann_floor_s(std::string_view text) {
  std::size_t objects = 0;
  auto start = Clock::now();
  for (std::string_view line : split_lines(text)) {
    json value = json::parse(line, nullptr, false);
    objects += value.is_object();
  }
  benchmark::DoNotOptimize(objects);
  return seconds_since(start);
}

void BM_ParseLog(benchmark::State& state) {
  const std::string& text = parse_input(state.range(0) != 0);
  const double lines = static_cast<double>(split_lines(text).size());
  const double simdjson_s = simdjson_floor_s(text);
  const double nlohmann_s = nlohmann_floor_s(text);
  double total_s = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    ParsedLog parsed = parse_log(text);
    total_s += seconds_since(start);
    benchmark::DoNotOptimize(parsed.records.data());
  }
  const double per_run = total_s / static_cast<double>(state.iterations());
  state.counters["lines_per_s"] = lines / per_run;
  state.counters["x_simdjson"] = per_run / simdjson_s;
  state.counters["x_nlohmann"] = per_run / nlohmann_s;
  state.SetLabel(state.range(0) != 0 ? "10% bad, CRLF" : "plain");
}
BENCHMARK(BM_ParseLog)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CanonicalJson(benchmark::State& state) {
  std::mt19937_64 random(3);
  std::vector<json> values;
  for (int i = 0; i < 10'000; ++i) values.push_back(library_value(random, i));
  values.push_back(json::parse(R"({"b":[1,2.5,-0.0,1e21,"x\n\"y"],"a":{"d":null,"c":true}})"));
  auto floor_start = Clock::now();
  std::size_t floor_bytes = 0;
  for (const json& value : values) floor_bytes += value.dump().size();
  const double floor_s = seconds_since(floor_start);
  benchmark::DoNotOptimize(floor_bytes);
  double total_s = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::string out;
    for (const json& value : values) {
      out.clear();
      append_canonical_json(out, value);
      benchmark::DoNotOptimize(out.data());
    }
    total_s += seconds_since(start);
  }
  const double per_run = total_s / static_cast<double>(state.iterations());
  state.counters["values_per_s"] = static_cast<double>(values.size()) / per_run;
  state.counters["x_nlohmann_dump"] = per_run / floor_s;
}
BENCHMARK(BM_CanonicalJson)->Unit(benchmark::kMicrosecond);

// A dataset of `lines` lines spread over `devices` logs; duplicate-heavy: every device's log
// holds the same lines, as logs merged by line union do.
fs::path make_dataset(std::size_t lines, int devices, bool duplicates) {
  const std::string name = "ds-" + std::to_string(lines) + "-" + std::to_string(devices) +
                           (duplicates ? "-dup" : "");
  fs::path folder = temp().path / "root" / name;
  if (fs::exists(folder)) return folder;
  fs::create_directories(folder / "log");
  const std::size_t per_device = lines / static_cast<std::size_t>(devices);
  std::string shared;
  for (int d = 0; d < devices; ++d) {
    std::string device = "device-" + std::to_string(d) + "-ab12";
    std::string text;
    if (duplicates) {
      if (shared.empty()) shared = log_text(device_lines(per_device, "device-0-ab12", 11), "device-0-ab12");
      text = shared;
    } else {
      text = log_text(device_lines(per_device, device, 100 + static_cast<std::uint64_t>(d)), device);
    }
    std::ofstream(folder / "log" / (device + ".jsonl"), std::ios::binary) << text;
  }
  return folder;
}

struct BenchDevice {
  fs::path data;
  DeviceEnv env;
  explicit BenchDevice(fs::path folder) : data(std::move(folder)) {
    fs::create_directories(data);
    std::ofstream(data / "tavro-device.json") << R"({"dev":"bench-pc-0000","host":"bench"})" "\n";
    env.data_dir = [this]() -> kvl::Result<fs::path> { return data; };
    env.profile_dir = [] { return std::optional<fs::path>(); };
    env.now_ms = [] { return std::int64_t{1'714'555'800'000}; };
    env.host_name = [] { return std::string("bench"); };
    env.clock = std::make_shared<SyncClock>();
  }
  SyncContext context(const fs::path& root) { return {data, std::nullopt, root, &env}; }
};

// A plain read of every log and a simdjson parse of every line, as simdjson's own loader
// reads a file.
double read_floor_s(const fs::path& log_folder) {
  auto start = Clock::now();
  simdjson::dom::parser parser;
  std::size_t objects = 0;
  for (const auto& entry : fs::directory_iterator(log_folder)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".jsonl") continue;
    simdjson::padded_string padded;
    if (simdjson::padded_string::load(entry.path().native()).get(padded)) continue;
    for (std::string_view line : split_lines(std::string_view(padded.data(), padded.size()))) {
      auto document = parser.parse(line.data(), line.size(), false);
      objects += !document.error();
    }
  }
  benchmark::DoNotOptimize(objects);
  return seconds_since(start);
}

double plain_read_s(const fs::path& log_folder) {
  auto start = Clock::now();
  std::size_t bytes = 0;
  auto names = list_log_files(log_folder);
  for (const std::string& name : names.value()) {
    bytes += kvl::read_text_if_exists(log_folder / name)->value().size();
  }
  benchmark::DoNotOptimize(bytes);
  return seconds_since(start);
}

void BM_ReadMerge(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  const int devices = static_cast<int>(state.range(1));
  const bool duplicates = state.range(2) != 0;
  fs::path folder = make_dataset(lines, devices, duplicates);
  const std::string ds = folder.filename().string();
  BenchDevice device(temp().path / ("data-read-" + ds));
  const double parse_floor = read_floor_s(folder / "log");
  const double read_floor = plain_read_s(folder / "log");
  double total_s = 0;
  std::size_t answer_bytes = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto read = read_dataset(device.context(temp().path / "root"), ds);
    total_s += seconds_since(start);
    if (!read) {
      state.SkipWithError(read.error().message.c_str());
      break;
    }
    answer_bytes = read->records.size();
  }
  const double per_run = total_s / static_cast<double>(state.iterations());
  state.counters["lines_per_s"] = static_cast<double>(lines) / per_run;
  state.counters["x_read_and_parse"] = per_run / parse_floor;
  state.counters["x_plain_read"] = per_run / read_floor;
  state.counters["records_MB"] = static_cast<double>(answer_bytes) / 1e6;
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_ReadMerge)
    ->Args({10'000, 2, 0})->Args({10'000, 5, 0})->Args({10'000, 20, 0})
    ->Args({100'000, 2, 0})->Args({100'000, 5, 0})->Args({100'000, 20, 0})
    ->Args({100'000, 5, 1})
    ->Args({1'000'000, 2, 0})->Args({1'000'000, 5, 0})->Args({1'000'000, 20, 0})
    ->Unit(benchmark::kMillisecond);

// The library's records as the interface turns a 10,000-node library into field operations:
// about 8.6 fields a node, 86,000 lines and 11.4 MB a log.
std::vector<OpIn> library_ops(std::size_t nodes, std::uint64_t seed) {
  static const char* fields[] = {"t", "title", "videoId", "parent", "rank", "addedAt", "thumb",
                                 "artist", "dur", "tags"};
  std::mt19937_64 random(seed);
  std::vector<OpIn> ops;
  ops.reserve(nodes * 9);
  for (std::size_t n = 0; n < nodes; ++n) {
    const std::string key = "yt:" + std::to_string(1'000'000 + n * 7919 % 9'000'000) + "aB";
    const std::size_t count = 8 + (n % 5 < 3 ? 1 : 0);
    for (std::size_t f = 0; f < count && f < std::size(fields); ++f) {
      json value;
      switch (f) {
        case 0: value = n % 20 == 0 ? "playlist" : "clip"; break;
        case 1: value = "노래 제목 Some Song Title (Official Video) " + std::to_string(random() % 100000); break;
        case 2: value = "dQw4w9W" + std::to_string(random() % 10000); break;
        case 3: value = "pl:" + std::to_string(n / 50); break;
        case 4: value = "a" + std::to_string(random() % 100000) + "V"; break;
        case 5: value = static_cast<std::uint64_t>(1'714'555'800'000 + random() % 100'000'000); break;
        case 6: value = json{{"h", 720}, {"u", "https://i.ytimg.com/vi/x/hq.jpg"}, {"w", 1280}}; break;
        case 7: value = "Artist " + std::to_string(random() % 3000); break;
        default: value = static_cast<std::uint64_t>(random() % 600); break;
      }
      ops.push_back({key, std::string(fields[f]), std::move(value)});
    }
  }
  return ops;
}

// Five devices that each flushed the same 10,000-node library once, with values of their own.
fs::path make_library_root(std::size_t nodes) {
  fs::path root = temp().path / ("library-root-" + std::to_string(nodes));
  fs::path log = root / "apps/kvl/library/log";
  if (fs::exists(log)) return root;
  fs::create_directories(log);
  for (int d = 0; d < 5; ++d) {
    const std::string device = "device-" + std::to_string(d) + "-ab12";
    std::vector<OpIn> ops = library_ops(nodes, 40 + static_cast<std::uint64_t>(d));
    std::string text = log_header_line("kvl.library", device) + "\n";
    std::int64_t ms = 1'714'555'800'000 + d * 1000;
    for (std::size_t i = 0; i < ops.size(); ++i) {
      SyncRecord record{ops[i].r, ops[i].f, ops[i].v,
                        stamp_at(ms + static_cast<std::int64_t>(i / 1000),
                                 static_cast<std::uint32_t>(i % 1000), device)};
      append_record_line(text, record);
      text += '\n';
    }
    std::ofstream(log / (device + ".jsonl"), std::ios::binary) << text;
  }
  return root;
}

// The data folder of the commands' process, with this device's identity.
const fs::path& command_data_dir() {
  static const fs::path data = [] {
    fs::path folder = temp().path / "command-data";
    fs::create_directories(folder);
    std::ofstream(folder / "tavro-device.json") << R"({"dev":"bench-pc-0000","host":"bench"})" "\n";
    kvl::set_data_dir(folder);
    return folder;
  }();
  return data;
}

// tavsync_read of the five-log root through the command, as the page asks for it, with
// glibc's own allocator (program_allocator:0, run first: the program's setting cannot be
// undone in a process) and with the program's setting (1). x_floor: over reading every file
// and parsing every line with simdjson. peak_MB: the resident size's rise during a read;
// held_MB: what is still resident after the command's memory is handed back; read_MB and
// answer_MB: the bytes read and the answer's size.
// Set once the program's allocator setting is in force; it cannot be undone in a process.
bool program_allocator = false;

void BM_ReadFiveLibraryLogs(benchmark::State& state) {
  if (state.range(0) == 0 && program_allocator) {
    state.SkipWithError("glibc's own allocator: runs only before the program's setting");
    return;
  }
  const fs::path root = make_library_root(10'000);
  const fs::path log = root / "apps/kvl/library/log";
  command_data_dir();
  kvl::NullHost host;
  kvl::Dispatcher dispatcher(host);
  kvl::register_all_commands(dispatcher);
  dispatcher.set_after_task(kvl::platform::return_free_memory);
  const json args = {{"root", root.native()}, {"ds", "apps/kvl/library"}};
  double read_bytes = 0;
  for (const auto& entry : fs::directory_iterator(log)) read_bytes += static_cast<double>(entry.file_size());
  double floor_s = 0;
  double total_s = 0;
  double peak_mb = 0;
  double held_mb = 0;
  std::size_t answer_bytes = 0;
  for (auto _ : state) {
    floor_s += read_floor_s(log);
    kvl::platform::return_free_memory();
    const double before = status_mb("VmRSS");
    reset_peak_rss();
    auto start = Clock::now();
    kvl::Answer answer = kvl::call_now(dispatcher, "tavsync_read", args);
    total_s += seconds_since(start);
    if (answer.kind != kvl::Answer::Kind::Json) {
      state.SkipWithError(answer.body.c_str());
      break;
    }
    answer_bytes = answer.body.size();
    answer = {};
    dispatcher.wait_idle();
    peak_mb = std::max(peak_mb, status_mb("VmHWM") - before);
    held_mb = std::max(held_mb, status_mb("VmRSS") - before);
  }
  // Checked after the figures: reading the answer here takes memory of its own.
  kvl::Answer check = kvl::call_now(dispatcher, "tavsync_read", args);
  if (json::parse(check.body)["bad"] != 0) state.SkipWithError("the library's logs hold bad lines");
  state.counters["x_floor"] = total_s / floor_s;
  state.counters["peak_MB"] = peak_mb;
  state.counters["held_MB"] = held_mb;
  state.counters["read_MB"] = read_bytes / 1e6;
  state.counters["answer_MB"] = static_cast<double>(answer_bytes) / 1e6;
}
constexpr const char* kGlibcAllocatorRead = "BM_ReadFiveLibraryLogs/program_allocator:0";
BENCHMARK(BM_ReadFiveLibraryLogs)
    ->ArgName("program_allocator")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The first flush after a start: the whole 10,000-node library as one tavsync_write onto an
// empty root, from the request's text to the answer, as the page sends it. x_floor: over
// parsing the same request text and appending the log it makes in one write.
void BM_FirstFlushOfALibrary(benchmark::State& state) {
  json ops = json::array();
  for (OpIn& op : library_ops(10'000, 7)) {
    ops.push_back({{"r", std::move(op.r)}, {"f", *op.f}, {"v", std::move(op.v)}});
  }
  const std::string request =
      json{{"root", ""}, {"ds", "apps/kvl/library"}, {"ops", std::move(ops)}}.dump();
  command_data_dir();
  kvl::NullHost host;
  kvl::Dispatcher dispatcher(host);
  kvl::register_all_commands(dispatcher);
  dispatcher.set_after_task(kvl::platform::return_free_memory);
  double floor_s = 0;
  double total_s = 0;
  int round = 0;
  std::uintmax_t log_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path root = temp().path / ("flush-root-" + std::to_string(round++));
    json args = json::parse(request);
    args["root"] = root.native();
    const std::string text = args.dump();
    args = nullptr;
    state.ResumeTiming();
    auto start = Clock::now();
    kvl::Answer answer = kvl::call_now(dispatcher, "tavsync_write", json::parse(text));
    total_s += seconds_since(start);
    if (answer.kind != kvl::Answer::Kind::Json) {
      state.SkipWithError(answer.body.c_str());
      break;
    }
    state.PauseTiming();
    // The only log there is this device's, whatever id the device file gave it.
    const fs::path log = root / "apps/kvl/library/log";
    auto names = list_log_files(log);
    if (!names || names->size() != 1) {
      state.SkipWithError("the flush did not write one log");
      break;
    }
    const std::string written = kvl::read_text_if_exists(log / names->front())->value_or("");
    if (written.empty()) {
      state.SkipWithError("the flush wrote an empty log");
      break;
    }
    log_bytes = written.size();
    const fs::path floor_file = root / "floor.jsonl";
    state.ResumeTiming();
    auto floor_start = Clock::now();
    json parsed = json::parse(text);
    benchmark::DoNotOptimize(parsed.size());
    (void)append_file(floor_file, written);
    floor_s += seconds_since(floor_start);
  }
  state.counters["x_floor"] = total_s / floor_s;
  state.counters["ms_per_flush"] = total_s / static_cast<double>(state.iterations()) * 1e3;
  state.counters["log_MB"] = static_cast<double>(log_bytes) / 1e6;
}
BENCHMARK(BM_FirstFlushOfALibrary)->Unit(benchmark::kMillisecond)->Iterations(3);

// A write of `ops` operations onto an own log of `lines` lines (40,000 keys, so no compaction
// runs). Uncached: the log is touched before each write, as if another writer had been there,
// so the compaction check parses the whole log again.
void BM_Write(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  const auto op_count = static_cast<std::size_t>(state.range(1));
  const bool uncached = state.range(2) != 0;
  const std::string tag = std::to_string(lines) + "-" + std::to_string(op_count) + (uncached ? "-u" : "");
  fs::path root = temp().path / ("write-root-" + tag);
  BenchDevice device(temp().path / ("write-data-" + tag));
  fs::path log = root / "apps/kvl/library/log/bench-pc-0000.jsonl";
  fs::create_directories(log.parent_path());
  std::vector<SyncRecord> records = device_lines(lines, "bench-pc-0000", 5);
  // Distinct keys beyond the library's, so the log stays below the compaction trigger.
  for (std::size_t i = 0; i < records.size(); ++i) records[i].r = "n" + std::to_string(i);
  std::ofstream(log, std::ios::binary) << log_text(records, "bench-pc-0000");
  std::mt19937_64 random(9);
  std::vector<OpIn> ops;
  std::string block;
  for (std::size_t i = 0; i < op_count; ++i) {
    ops.push_back({"node-" + std::to_string(i), field_name(static_cast<int>(i)), library_value(random, static_cast<int>(i))});
    SyncRecord r{ops.back().r, ops.back().f, ops.back().v, stamp_at(1'714'555'800'000, 0, "bench-pc-0000")};
    append_record_line(block, r);
    block += '\n';
  }
  fs::path floor_file = temp().path / ("append-floor-" + tag);
  auto floor_start = Clock::now();
  constexpr int kFloorReps = 50;
  for (int i = 0; i < kFloorReps; ++i) (void)append_file(floor_file, block);
  const double floor_s = seconds_since(floor_start) / kFloorReps;
  // The process's first write onto a log reads it whole; the figures are for the writes after.
  (void)write_ops(device.context(root), "apps/kvl/library", ops);
  double total_s = 0;
  for (auto _ : state) {
    if (uncached) {
      state.PauseTiming();
      ::utimensat(AT_FDCWD, log.c_str(), nullptr, 0);
      state.ResumeTiming();
    }
    auto start = Clock::now();
    auto written = write_ops(device.context(root), "apps/kvl/library", ops);
    total_s += seconds_since(start);
    if (!written) {
      state.SkipWithError(written.error().message.c_str());
      break;
    }
  }
  const double per_run = total_s / static_cast<double>(state.iterations());
  state.counters["ms_per_write"] = per_run * 1e3;
  state.counters["x_plain_append"] = per_run / floor_s;
  state.SetLabel(uncached ? "log re-parsed" : "tally kept");
}
BENCHMARK(BM_Write)
    ->Args({1'000, 1, 0})->Args({1'000, 50, 0})
    ->Args({10'000, 1, 0})->Args({10'000, 50, 0})
    ->Args({100'000, 1, 0})->Args({100'000, 50, 0})
    ->Args({10'000, 1, 1})->Args({100'000, 1, 1})
    ->Unit(benchmark::kMillisecond);

// Compaction of `live` live lines and `superseded` superseded ones over two months.
void BM_Compaction(benchmark::State& state) {
  const auto live = static_cast<std::size_t>(state.range(0));
  const auto superseded = static_cast<std::size_t>(state.range(1));
  const fs::path root = temp().path / ("compact-" + std::to_string(live));
  const auto dataset = kvl::sync::parse_dataset(root, "apps/kvl/library");
  const fs::path folder = dataset->folder;
  fs::path log = folder / "log" / "bench-pc-0000.jsonl";
  std::mt19937_64 random(13);
  std::vector<SyncRecord> records;
  std::int64_t ms = 1'711'929'600'000;  // 2024-04-01
  for (std::size_t i = 0; i < live + superseded; ++i) {
    std::size_t key = i < live ? i : random() % live;
    ms += 200;
    records.push_back({"node-" + std::to_string(key / 8), field_name(static_cast<int>(key % 8)),
                       library_value(random, static_cast<int>(key % 8)),
                       stamp_at(ms, 0, "bench-pc-0000")});
  }
  const std::string text = log_text(records, "bench-pc-0000");
  fs::create_directories(log.parent_path());
  // The floor: reading the log and replacing it once through a flushed temporary file.
  std::ofstream(log, std::ios::binary) << text;
  auto floor_start = Clock::now();
  auto read_back = kvl::read_text_if_exists(log);
  (void)kvl::write_file_synced(log, read_back->value());
  const double floor_s = seconds_since(floor_start);
  double total_s = 0;
  std::uintmax_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(folder / "log" / "_history");
    std::ofstream(log, std::ios::binary | std::ios::trunc) << text;
    state.ResumeTiming();
    auto start = Clock::now();
    auto report = compact_device_log(*dataset, "bench-pc-0000");
    total_s += seconds_since(start);
    if (!report) {
      state.SkipWithError(report.error().message.c_str());
      break;
    }
    written = fs::file_size(log);
    for (const auto& entry : fs::directory_iterator(folder / "log" / "_history")) {
      written += entry.file_size();
    }
  }
  const double per_run = total_s / static_cast<double>(state.iterations());
  state.counters["ms"] = per_run * 1e3;
  state.counters["bytes_written"] = static_cast<double>(written);
  state.counters["x_read_and_synced_write"] = per_run / floor_s;
}
BENCHMARK(BM_Compaction)->Args({5'000, 25'000})->Args({2'000, 8'000})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::string asked = benchmark::GetBenchmarkFilter();
  const bool everything = asked.empty() || asked == "." || asked == "all";
  // One reporter for both runs: the library's own default one does not survive a second run.
  benchmark::ConsoleReporter reporter;
  if (everything || asked.find("ReadFive") != std::string::npos) {
    benchmark::RunSpecifiedBenchmarks(&reporter, kGlibcAllocatorRead);
  }
  // The program's allocator setting for the rest: large blocks come and go as they do there.
  kvl::platform::limit_allocator_retention();
  program_allocator = true;
  benchmark::RunSpecifiedBenchmarks(&reporter,
                                    everything ? std::string("-") + kGlibcAllocatorRead : asked);
  benchmark::Shutdown();
  return 0;
}
