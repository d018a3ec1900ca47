// fake-llm: a fake OpenAI-compatible service on 127.0.0.1 for the browser tests.
//   fake-llm [--port N]
#include "fakes/fake_main.h"
#include "fakes/llm/fake_llm.h"

int main(int argc, char** argv) {
  return kvl::fakes::run_fake_service<kvl::fakes::FakeLlm>(argc, argv, "fake-llm");
}
