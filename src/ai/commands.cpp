/*
 * Registers the four AI commands on the dispatcher; each reads its string and id arguments from
 * Args and turns the helper's Result into an Answer.
 */
#include "ai/commands.h"

#include "ai/chat_once.h"
#include "ai/chat_stream.h"

namespace kvl {

void register_ai_commands(Dispatcher& dispatcher) {
  using namespace ai;
  dispatcher.set_handler("ai_list_models", [](const Args& a, AppHost&) {
    auto ids = ai_list_models(a.str("baseUrl"), a.str("keyAccount"));
    if (!ids) return Answer::failure(ids.error());
    // The ids go back as a JSON array of strings, sorted and without repeats.
    return Answer::value(json(ids.value()));
  });
  dispatcher.set_handler("ai_chat_once", [](const Args& a, AppHost&) {
    return Answer::from(
        ai_chat_once(a.str("baseUrl"), a.str("keyAccount"), a.str("model"), a.str("prompt")));
  });
  dispatcher.set_handler("ai_chat_stream", [](const Args& a, AppHost&) {
    // `history` is passed as a pointer into the arguments; stream_chat runs inside this handler,
    // so it reads them while they are still alive.
    StreamRequest request{a.u64("id"),    a.str("baseUrl"), a.str("keyAccount"),
                          a.str("model"), a.str("prompt"),  &a.raw("history")};
    Channel& channel = a.channel("onEvent");
    // A failed delivery (the page went away) does not stop the stream.
    auto send_event = [&channel](std::string_view kind, const std::string& text) {
      ordered_json event;
      event["kind"] = kind;
      event["text"] = text;
      channel.send(event);
    };
    return Answer::from(stream_chat(request, send_event));
  });
  dispatcher.set_handler("ai_cancel", [](const Args& a, AppHost&) {
    // Only sets the mark; the stream with this id stops at its next received piece.
    mark_cancelled(a.u64("id"));
    return Answer::null();
  });
}

}  // namespace kvl
