// The credential store of a Linux desktop: the Secret Service (GNOME Keyring, KWallet, ...).
#pragma once

#include <memory>

#include "lib/secret_store.h"

namespace kvl::platform {

// Items of the schema "com.brindlewood.kinvale.Credential" with the attributes "service" and
// "account". Calls block until the Secret Service answers; an unreachable service or a locked
// keyring that cannot be opened is an error, never "no credential".
std::unique_ptr<SecretBackend> make_libsecret_backend();

}  // namespace kvl::platform
