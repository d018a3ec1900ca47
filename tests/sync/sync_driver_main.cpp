// kvl-sync-driver <data> <root0> <root1> <seed> <tag> <first step> <adopts 0|1> [<steps>]
// Runs the seeded script through the store's commands and prints "ack N" after each answer,
// so a test can kill it at any instant and know what the store acknowledged.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands/sync_commands.h"
#include "lib/data_dir.h"
#include "lib/dispatcher.h"
#include "support/null_host.h"
#include "support/sync_script.h"

namespace {

constexpr const char* kDataset = "apps/kvl/library";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr, "usage: %s data root0 root1 seed tag first adopts [steps]\n", argv[0]);
    return 64;
  }
  const std::string roots[2] = {argv[2], argv[3]};
  const std::uint64_t seed = std::strtoull(argv[4], nullptr, 10);
  const std::string tag = argv[5];
  const std::uint64_t first = std::strtoull(argv[6], nullptr, 10);
  const bool adopts = std::string(argv[7]) == "1";
  const std::uint64_t steps = argc > 8 ? std::strtoull(argv[8], nullptr, 10) : 400;

  kvl::set_data_dir(argv[1]);
  kvl::NullHost host;
  kvl::Dispatcher dispatcher(host);
  kvl::register_sync_commands(dispatcher);
  auto call = [&](std::string_view name, const kvl::json& args) {
    return kvl::call_now(dispatcher, name, args);
  };

  // A restarted program reads before it writes, so its clock is past everything it wrote.
  const std::string& start_root = roots[kvl::sim::root_of_step(first, adopts)];
  if (auto read = call("tavsync_read", {{"root", start_root}, {"ds", kDataset}});
      read.kind != kvl::Answer::Kind::Json) {
    std::printf("error read: %s\n", read.body.c_str());
    return 2;
  }
  for (std::uint64_t i = first; i < first + steps; ++i) {
    const auto step = kvl::sim::script_step(seed, tag, i, adopts);
    const int at = kvl::sim::root_of_step(i, adopts);
    kvl::Answer answer =
        step.adopt ? call("tavsync_adopt", {{"from", roots[at]}, {"to", roots[1 - at]},
                                            {"ds", kDataset}})
                   : call("tavsync_write", {{"root", roots[at]}, {"ds", kDataset},
                                            {"ops", step.ops}});
    if (answer.kind != kvl::Answer::Kind::Json) {
      std::printf("error %llu: %s\n", static_cast<unsigned long long>(i), answer.body.c_str());
      return 3;
    }
    std::printf("ack %llu\n", static_cast<unsigned long long>(i));
    std::fflush(stdout);
  }
  return 0;
}
