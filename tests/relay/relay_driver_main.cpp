// kvl-relay-driver <data> <root> <url> <rounds>
// kvl-relay-driver <data> <root> <url> stream
// Runs relay rounds on the library's dataset through the dispatcher and prints "round N" and
// the answer after each, or holds the live stream until killed, so a test can kill it at any
// instant.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "lib/data_dir.h"
#include "lib/dispatcher.h"
#include "relay/commands.h"
#include "support/null_host.h"

namespace {

struct Wait : kvl::Responder {
  std::promise<kvl::Answer> promise;
  void respond(kvl::Answer answer) override { promise.set_value(std::move(answer)); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s data root url rounds\n", argv[0]);
    return 64;
  }
  kvl::set_data_dir(argv[1]);
  kvl::NullHost host;
  kvl::Dispatcher dispatcher(host);
  kvl::register_relay_commands(dispatcher);
  const kvl::json args = {{"root", argv[2]}, {"ds", "apps/kvl/library"}, {"url", argv[3]}};
  if (std::string(argv[4]) == "stream") {
    auto wait = std::make_shared<Wait>();
    auto answer = wait->promise.get_future();
    dispatcher.invoke("relay_stream_start", args, wait);
    kvl::Answer a = answer.get();
    if (a.kind == kvl::Answer::Kind::Error) {
      std::printf("error: %s\n", a.body.c_str());
      return 3;
    }
    std::printf("streaming\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  const long rounds = std::strtol(argv[4], nullptr, 10);
  for (long i = 1; i <= rounds; ++i) {
    auto wait = std::make_shared<Wait>();
    auto answer = wait->promise.get_future();
    dispatcher.invoke("relay_round", args, wait);
    kvl::Answer a = answer.get();
    if (a.kind != kvl::Answer::Kind::Json) {
      std::printf("error %ld: %s\n", i, a.body.c_str());
      return 3;
    }
    std::printf("round %ld %s\n", i, a.body.c_str());
    std::fflush(stdout);
  }
  return 0;
}
