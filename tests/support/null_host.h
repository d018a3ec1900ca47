#pragma once
// The application side of the dispatcher for programs without a page: tests, benchmarks and
// the sync driver. Free of any test framework.

#include <future>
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

// Runs a command and waits for its one answer (the store's commands answer from their worker).
inline Answer call_now(Dispatcher& dispatcher, std::string_view name, const json& args) {
  struct Keep : Responder {
    std::promise<Answer> answer;
    void respond(Answer a) override { answer.set_value(std::move(a)); }
  };
  auto responder = std::make_shared<Keep>();
  auto answer = responder->answer.get_future();
  if (!dispatcher.invoke(name, args, responder)) return Answer::error("no answer");
  return answer.get();
}

}  // namespace kvl
