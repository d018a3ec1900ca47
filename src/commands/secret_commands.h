// secret_save, secret_clear and secrets_status: the page saves, clears and locates secrets
// by account but never reads one back.
#pragma once

#include "lib/dispatcher.h"

namespace kvl {

void register_secret_commands(Dispatcher& dispatcher);

}  // namespace kvl
