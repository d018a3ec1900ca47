// fake-facts: the fact and encyclopedia sites on 127.0.0.1 for the browser tests.
//   fake-facts [--port N]
// Prints "listening on http://127.0.0.1:PORT", then one "endpoint NAME=URL" line per service;
// SIGINT or SIGTERM ends it.
#include "fakes/facts/fake_facts.h"
#include "fakes/fake_main.h"

int main(int argc, char** argv) {
  using kvl::fakes::FakeFacts;
  return kvl::fakes::run_fake_service<FakeFacts>(argc, argv, "fake-facts", [](FakeFacts& fake) {
    fake.load_demo_song();
    std::vector<std::string> lines;
    for (const auto& arg : fake.endpoint_args()) lines.push_back("endpoint " + arg);
    return lines;
  });
}
