// The seeded script the crash driver runs and the crash tests replay: step `index` of a
// script is the same in every process that asks for it.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace kvl::sim {

inline constexpr std::uint64_t kStepsPerAdopt = 20;  // every 20th step moves to the other root

struct ScriptStep {
  bool adopt = false;  // move the dataset from the current root to the other one
  json ops = json::array();
};

// Record keys start with the tag, so two drivers on one log never touch each other's records.
inline ScriptStep script_step(std::uint64_t seed, std::string_view tag, std::uint64_t index,
                              bool with_adopts) {
  ScriptStep step;
  if (with_adopts && index % kStepsPerAdopt == kStepsPerAdopt - 1) {
    step.adopt = true;
    return step;
  }
  std::mt19937_64 random(seed * 1'000'003 + index);
  const auto size_roll = random() % 100;
  const std::uint64_t count = size_roll < 70   ? 1 + random() % 50
                              : size_roll < 95 ? 200 + random() % 1300
                                               : 3000 + random() % 3000;
  for (std::uint64_t p = 0; p < count; ++p) {
    const std::string r = std::string(tag) + "-r" + std::to_string(random() % 30);
    const std::string f = "f" + std::to_string(random() % 4);
    const auto kind = random() % 100;
    json value = kind < 8 ? json(nullptr) : json{{"i", index}, {"p", p}};
    if (kind >= 8 && kind < 13) {
      step.ops.push_back({{"r", r}, {"v", nullptr}});  // the whole record goes
    } else if (kind % 2 == 0) {
      step.ops.push_back(json::array({r, f, value}));
    } else {
      step.ops.push_back({{"r", r}, {"f", f}, {"v", value}});
    }
  }
  return step;
}

// Which of the two roots holds the dataset when step `index` runs.
inline int root_of_step(std::uint64_t index, bool with_adopts) {
  return with_adopts ? static_cast<int>((index / kStepsPerAdopt) % 2) : 0;
}

}  // namespace kvl::sim
