// kinvale-test: the program as shipped, plus "--endpoint NAME=URL" so a real window can run
// against the fake services. Test-only; never installed.
#include <iostream>
#include <string>

#include "commands/register.h"
#include "embed/player_server.h"
#include "harness/endpoint_option.h"
#include "platform/linux/shell.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string problem = arg == "--endpoint" && i + 1 < argc
                              ? kvl::harness::apply_endpoint_option(argv[++i])
                              : "unknown option \"" + arg + "\"";
    if (!problem.empty()) {
      std::cerr << "kinvale-test: " << problem << "\n";
      return 2;
    }
  }
  return kvl::platform::run_app({
      .register_commands = kvl::register_all_commands,
      .after_setup = [] { (void)kvl::embed::ensure_player_server(); },
  });
}
