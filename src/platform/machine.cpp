#include "platform/machine.h"

#include "lib/atomic_file.h"
#include "lib/text.h"

namespace kvl::platform {

std::vector<std::filesystem::path> machine_id_files() {
  // The second is where older systems without systemd keep the same id.
  return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

std::string machine_id(const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files) {
    auto text = read_text_file(file, nullptr, {.max_bytes = 4096});
    if (!text) continue;
    std::string_view id = trim(*text);
    if (!id.empty()) return std::string(id);
  }
  return {};
}

}  // namespace kvl::platform
