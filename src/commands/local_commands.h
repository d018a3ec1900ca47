// The commands on local state: named store files, plain files and secrets.
#pragma once

#include "lib/dispatcher.h"

namespace kvl {

void register_local_commands(Dispatcher& dispatcher);

}  // namespace kvl
