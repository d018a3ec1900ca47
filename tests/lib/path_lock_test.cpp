/*
 * Checks that PathLock keeps holders of one file apart even when the path is spelled with a "."
 * segment, and that a lock on another file is taken without waiting.
 */
#include "lib/path_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kvl {
namespace {

TEST(PathLock, HoldersOfOneSpellingOfAPathNeverOverlap) {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 200; ++k) {
        PathLock lock(i % 2 ? "/tmp/x/./log/a.jsonl" : "/tmp/x/log/a.jsonl");
        // fetch_add returns the count from before this holder entered, so any nonzero value means
        // two holders of the same file were inside together.
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        std::this_thread::yield();
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(PathLock, DifferentPathsDoNotWaitForEachOther) {
  PathLock a("/tmp/x/log/a.jsonl");
  std::atomic<bool> got{false};
  std::thread t([&] {
    PathLock b("/tmp/x/log/b.jsonl");
    got = true;
  });
  t.join();
  EXPECT_TRUE(got.load());
}

}  // namespace
}  // namespace kvl
