#pragma once
// The application side of the dispatcher for programs without a page: tests, benchmarks and
// the sync driver. Free of any test framework.

#include <memory>
#include <string>
#include <string_view>

#include "lib/dispatcher.h"

namespace kvl {

// A host for commands that send no events and open no channels.
struct NullHost : AppHost {
  void emit_event(std::string_view, const json&) override {}
  void channel_message(uint64_t, uint64_t, std::string) override {}
  void channel_end(uint64_t, uint64_t) override {}
};

// Runs a command that answers before `invoke` returns (the local and store commands) and
// gives its answer.
inline Answer call_now(Dispatcher& dispatcher, std::string_view name, const json& args) {
  struct Keep : Responder {
    Answer answer = Answer::error("no answer");
    void respond(Answer a) override { answer = std::move(a); }
  };
  auto responder = std::make_shared<Keep>();
  dispatcher.invoke(name, args, responder);
  return responder->answer;
}

}  // namespace kvl
