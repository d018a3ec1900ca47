#pragma once
// The application side of the dispatcher for tests that call commands the way the page does.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "lib/dispatcher.h"
#include "support/null_host.h"

namespace kvl {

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
