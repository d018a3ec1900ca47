/*
 * Keeps one countdown per FileStep kind, together with the error to return when it runs out.
 * Arming and clearing take the mutex and recompute a flag that injected_file_fault reads first, so
 * the unarmed case returns at once.
 */
#include "lib/file_faults.h"

#include <array>
#include <atomic>
#include <mutex>

namespace kvl {
namespace {

struct Armed {
  int remaining = 0;  // 0: nothing armed
  std::error_code error;
};

std::mutex g_mutex;
std::array<Armed, 3> g_armed;
// Checked without the mutex on every step, so unarmed programs pay one load.
std::atomic<bool> g_any_armed{false};

void refresh_any_armed() {
  bool any = false;
  for (const Armed& a : g_armed) any = any || a.remaining > 0;
  g_any_armed.store(any, std::memory_order_release);
}

}  // namespace

void fail_nth_file_step(FileStep step, int nth, std::error_code error) {
  std::lock_guard lock(g_mutex);
  g_armed[static_cast<int>(step)] = {nth, error};
  refresh_any_armed();
}

void clear_file_faults() {
  std::lock_guard lock(g_mutex);
  g_armed = {};
  refresh_any_armed();
}

std::error_code injected_file_fault(FileStep step) {
  if (!g_any_armed.load(std::memory_order_acquire)) return {};
  std::lock_guard lock(g_mutex);
  Armed& armed = g_armed[static_cast<int>(step)];
  // With nth 3, the first two calls decrement to 2 and 1 and pass; the third reaches 0 and fails,
  // leaving the kind disarmed. An nth of 0 or less never fires.
  if (armed.remaining <= 0 || --armed.remaining > 0) return {};
  std::error_code error = armed.error;
  refresh_any_armed();
  return error;
}

}  // namespace kvl
