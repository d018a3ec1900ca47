#include "platform/linux/shell.h"

#include <gtk/gtk.h>

namespace kvl::platform {

int run_app() {
  gtk_init(nullptr, nullptr);
  return 0;
}

}  // namespace kvl::platform
