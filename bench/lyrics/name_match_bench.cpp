// names_match runs for every candidate of every art and lyrics lookup; both names are
// normalised anew on each call. Reported against a floor measured in the same run: lower-casing
// both texts with ICU, which any Unicode-aware comparison must do.
#include <benchmark/benchmark.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <chrono>
#include <string>

#include "lyrics/name_match.h"

namespace kvl::lyrics {
namespace {

// About 200 characters of the mix services answer: Latin with accents, Hangul, punctuation.
std::string long_name(const std::string& seed) {
  std::string out;
  while (out.size() < 240) out += seed + " (Remastered 2011) & Friends — 아이유 Café, Vol. 2 / ";
  return out;
}

std::string lower_both(const std::string& a, const std::string& b) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  for (const auto* text : {&a, &b}) {
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, *text, sink, nullptr, status);
  }
  return out;
}

template <class F>
double nanoseconds_per_call(F&& f, int calls) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) f();
  std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return took.count() / calls;
}

void BM_NamesMatch(benchmark::State& state) {
  const std::string found = long_name("The Long Band Name of Rovers");
  const std::string wanted = long_name("Rovers Band Long");
  bool match = false;
  for (auto _ : state) {
    match = names_match(found, wanted);
    benchmark::DoNotOptimize(match);
  }
  const double ours =
      nanoseconds_per_call([&] { benchmark::DoNotOptimize(names_match(found, wanted)); }, 2000);
  const double floor =
      nanoseconds_per_call([&] { benchmark::DoNotOptimize(lower_both(found, wanted)); }, 2000);
  state.counters["us_per_call"] = ours / 1000;
  state.counters["ratio_to_icu_lowercase"] = ours / floor;
  state.counters["match"] = match;
}
BENCHMARK(BM_NamesMatch)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kvl::lyrics

BENCHMARK_MAIN();
