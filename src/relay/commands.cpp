/*
 * Registers three dispatcher commands. Each opens a relay session from its "root", "ds" and "url"
 * arguments and answers with that failure first. relay_round and relay_check run their bodies once
 * and answer the result. relay_stream_start hands the session to one runner shared by every start,
 * with callbacks that turn appended counts and stream statuses into host events.
 */
#include "relay/commands.h"

#include "lib/secret_store.h"
#include "relay/check.h"
#include "relay/round.h"
#include "relay/session.h"
#include "relay/stream.h"

namespace kvl {

void register_relay_commands(Dispatcher& dispatcher) {
  dispatcher.set_handler("relay_round", [](const Args& args, AppHost&) {
    auto session = relay::open_relay_session(args.str("root"), args.str("ds"), args.str("url"));
    if (!session) return Answer::failure(session.error());
    return Answer::from(relay::relay_round_body(*session));
  });
  dispatcher.set_handler("relay_check", [](const Args& args, AppHost&) {
    auto session = relay::open_relay_session(args.str("root"), args.str("ds"), args.str("url"));
    if (!session) return Answer::failure(session.error());
    auto version = relay::relay_check_body(*session);
    if (!version) return Answer::failure(version.error());
    return Answer::value(json(*version));
  });
  // The handler owns the stream threads: they are stopped and joined when the dispatcher
  // goes, while the host they send events to still stands.
  auto runner = std::make_shared<relay::StreamRunner>();
  dispatcher.set_handler("relay_stream_start", [runner](const Args& args, AppHost& host) {
    auto session = relay::open_relay_session(args.str("root"), args.str("ds"), args.str("url"));
    // A failed start leaves a running stream alone.
    if (!session) return Answer::failure(session.error());
    // Each start takes a number one past the counter's previous value (a counter at 4 gives
    // generation 5) and passes it to the runner with the session.
    uint64_t generation = stream_generation().fetch_add(1) + 1;
    relay::StreamOptions options;
    options.changed = [&host](uint64_t appended) {
      host.emit_event("relay-changed", json(appended));
    };
    options.status = [&host](long status) { host.emit_event("relay-stream", json(status)); };
    // Read afresh on each call, so a token stored later is picked up; a failed read or no stored
    // token gives an empty string.
    options.token = [] {
      auto token = read_secret(relay::kRelayTokenAccount);
      return token.ok() && token.value() ? std::string(*token.value()) : std::string();
    };
    runner->spawn(std::move(*session), generation, std::move(options));
    return Answer::null();
  });
}

}  // namespace kvl
