#include "commands/sync_commands.h"

#include "tavro-sync/context.h"

namespace kvl {

void register_sync_commands(Dispatcher& dispatcher) {
  // The store's commands answer their error texts plain, without a kind prefix.
  dispatcher.set_handler("tavsync_sig", [](const Args& args, AppHost&) {
    auto context = sync::open_sync_context(args.str("root"));
    if (!context) return Answer::error(context.error().message);
    auto signature = sync::dataset_signature(context->root, args.str("ds"));
    if (!signature) return Answer::error(signature.error().message);
    return Answer::value(json(*signature));
  });
}

}  // namespace kvl
