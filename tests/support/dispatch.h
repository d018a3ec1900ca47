#pragma once
// The application side of the dispatcher for tests that call commands the way the page does.

#include <gtest/gtest.h>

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

struct PromiseResponder : Responder {
  std::promise<Answer> promise;
  void respond(Answer answer) override { promise.set_value(std::move(answer)); }
};

// Starts `name`; the future holds its one answer.
inline std::future<Answer> start_command(Dispatcher& dispatcher, std::string_view name,
                                         const json& args) {
  auto responder = std::make_shared<PromiseResponder>();
  auto answer = responder->promise.get_future();
  EXPECT_TRUE(dispatcher.invoke(name, args, responder));
  return answer;
}

}  // namespace kvl
