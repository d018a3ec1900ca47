#include "commands/sync_commands.h"

#include "relay/stream.h"
#include "tavro-sync/app.h"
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
  dispatcher.set_handler("tavsync_read", [](const Args& args, AppHost&) {
    auto context = sync::open_sync_context(args.str("root"));
    if (!context) return Answer::error(context.error().message);
    auto read = sync::read_dataset(*context, args.str("ds"));
    if (!read) return Answer::error(read.error().message);
    return Answer::json_text(sync::dataset_read_json(*read));
  });
  dispatcher.set_handler("tavsync_write", [](const Args& args, AppHost&) {
    auto context = sync::open_sync_context(args.str("root"));
    if (!context) return Answer::error(context.error().message);
    auto written = sync::write_ops(*context, args.str("ds"), sync::ops_from_json(args.take_raw("ops")));
    if (!written) return Answer::error(written.error().message);
    return Answer::value(json(*written));
  });
  dispatcher.set_handler("tavsync_adopt", [](const Args& args, AppHost&) {
    auto context = sync::open_sync_context(args.str("from"));
    if (!context) return Answer::error(context.error().message);
    auto to = sync::resolve_sync_root(context->data_dir, context->profile_dir, args.str("to"));
    if (!to) return Answer::error(to.error().message);
    auto adopted = sync::adopt_dataset(*context, context->root, *to, args.str("ds"));
    if (!adopted) return Answer::error(adopted.error().message);
    // The page moves to the new root now: a live stream must not go on writing to the old one,
    // whose relay cursor the new root does not share. The page starts it again there.
    if (!sync::same_folder(context->root, *to)) relay::stop_streams_in(context->root);
    return Answer::value(json(*adopted));
  });
}

}  // namespace kvl
