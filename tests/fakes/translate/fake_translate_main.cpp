// fake-translate: every translation service on 127.0.0.1 for the browser tests.
//   fake-translate [--port N]
#include "fakes/fake_main.h"
#include "fakes/translate/fake_translate.h"

int main(int argc, char** argv) {
  return kvl::fakes::run_fake_service<kvl::fakes::FakeTranslate>(argc, argv, "fake-translate");
}
