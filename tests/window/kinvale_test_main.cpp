// kinvale-test: the program as shipped, plus "--endpoint NAME=URL" so a real window can run
// against the fake services, and "--hold-store-writes-while PATH": each store write waits while
// PATH exists, as behind a long read of a slow folder. Test-only; never installed.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "commands/register.h"
#include "embed/player_server.h"
#include "harness/endpoint_option.h"
#include "platform/linux/shell.h"

int main(int argc, char** argv) {
  std::filesystem::path hold_writes;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string problem;
    if (arg == "--hold-store-writes-while" && i + 1 < argc) {
      hold_writes = argv[++i];
    } else {
      problem = arg == "--endpoint" && i + 1 < argc
                    ? kvl::harness::apply_endpoint_option(argv[++i])
                    : "unknown option \"" + arg + "\"";
    }
    if (!problem.empty()) {
      std::cerr << "kinvale-test: " << problem << "\n";
      return 2;
    }
  }
  return kvl::platform::run_app({
      .register_commands =
          [hold_writes](kvl::Dispatcher& dispatcher) {
            kvl::register_all_commands(dispatcher);
            if (hold_writes.empty()) return;
            dispatcher.set_handler(
                "tavsync_write", [hold_writes, write = dispatcher.handler("tavsync_write")](
                                     const kvl::Args& args, kvl::AppHost& app) {
                  while (std::filesystem::exists(hold_writes)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                  }
                  return write(args, app);
                });
          },
      .after_setup = [] { (void)kvl::embed::ensure_player_server(); },
  });
}
