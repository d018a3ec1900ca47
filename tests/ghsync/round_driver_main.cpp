// ghsync-round-driver: one device that writes to its own log and runs mirror rounds against
// a hub, in a loop, until it is killed.
//   ghsync-round-driver DATA_DIR ROOT DATASET HUB_URL
// Creates DATA_DIR/driver-started once its first write is in the log.
#include <cstdio>
#include <fstream>
#include <string>

#include "ghsync/mirror_round.h"
#include "lib/data_dir.h"
#include "lib/endpoints.h"
#include "lib/secret_store.h"
#include "tavro-sync/app.h"

int main(int argc, char** argv) {
  using namespace kvl;
  if (argc != 5) {
    std::fprintf(stderr, "usage: ghsync-round-driver DATA_DIR ROOT DATASET HUB_URL\n");
    return 2;
  }
  const std::string root = argv[2];
  const std::string ds = argv[3];
  set_data_dir(argv[1]);
  set_endpoint_override("github", argv[4]);
  set_secret_backend(make_memory_secret_backend());
  if (!save_secret("github", "driver-token").ok()) return 1;
  for (int n = 0;; ++n) {
    auto context = sync::open_sync_context(root);
    if (!context) return 1;
    sync::OpIn op{"rec-" + std::to_string(n % 7), std::string("f"), json(n)};
    if (!sync::write_ops(*context, ds, {op}).ok()) return 1;
    if (n == 0) std::ofstream(std::string(argv[1]) + "/driver-started");
    auto round = ghsync::tavsync_gh(sync::process_device(), root, ds, "o", "r", "main", "");
    if (!round) {
      std::fprintf(stderr, "round: %s\n", round.error().message.c_str());
      return 1;
    }
  }
}
