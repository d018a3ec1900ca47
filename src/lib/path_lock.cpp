#include "lib/path_lock.h"

#include <map>
#include <string>

namespace kvl {
namespace {

struct Registry {
  std::mutex mutex;
  // Entries live while someone holds or waits for them, so the map stays small.
  std::map<std::string, std::pair<std::shared_ptr<std::mutex>, int>> locks;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

PathLock::PathLock(const std::filesystem::path& path)
    : key_(path.lexically_normal().string()) {
  {
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    auto& entry = r.locks[key_];
    if (!entry.first) entry.first = std::make_shared<std::mutex>();
    ++entry.second;
    mutex_ = entry.first;
  }
  mutex_->lock();
}

PathLock::~PathLock() {
  mutex_->unlock();
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  auto it = r.locks.find(key_);
  if (it != r.locks.end() && --it->second.second == 0) r.locks.erase(it);
}

}  // namespace kvl
