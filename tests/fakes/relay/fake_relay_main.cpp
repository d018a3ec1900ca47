// fake-relay: a fake relay server on 127.0.0.1 for the browser tests.
//   fake-relay [--port N]
#include "fakes/fake_main.h"
#include "fakes/relay/fake_relay.h"

int main(int argc, char** argv) {
  return kvl::fakes::run_fake_service<kvl::fakes::FakeRelay>(argc, argv, "fake-relay");
}
