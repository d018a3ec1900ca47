// fake-github: a fake GitHub REST API on 127.0.0.1 for the browser tests.
//   fake-github [--port N]
#include "fakes/fake_main.h"
#include "fakes/github/fake_github.h"

int main(int argc, char** argv) {
  return kvl::fakes::run_fake_service<kvl::fakes::FakeGitHub>(argc, argv, "fake-github");
}
