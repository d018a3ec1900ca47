// Files that another device can plant in a shared sync root in place of a log, a history file
// or a folder: a FIFO, a socket or a symbolic link. No read, write or compaction may wait on
// one, follow one out of the root, or fail without naming it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <atomic>
#include <cstdio>
#include <thread>

#include "tavro-sync/app.h"
#include "tavro-sync/compact.h"
#include "sync/dataset_fixtures.h"

namespace kvl::sync {
namespace {

using testing::DatasetDevice;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kDs = "apps/kvl/library";

enum class Kind { Fifo, Socket, Link };
enum class Place { PeerLog, OwnLog, HistoryFile, HistoryFolder, LogFolder, DatasetFolder, AppsKvl, Apps };
enum class Path { Read, Write, Compaction, Signature, AdoptFrom, AdoptTo };

const char* name_of(Kind kind) {
  switch (kind) {
    case Kind::Fifo: return "FIFO";
    case Kind::Socket: return "socket";
    case Kind::Link: return "link";
  }
  return "?";
}

const char* name_of(Place place) {
  switch (place) {
    case Place::PeerLog: return "peer log";
    case Place::OwnLog: return "own log";
    case Place::HistoryFile: return "history file";
    case Place::HistoryFolder: return "history folder";
    case Place::LogFolder: return "log folder";
    case Place::DatasetFolder: return "dataset folder";
    case Place::AppsKvl: return "apps/kvl";
    case Place::Apps: return "apps";
  }
  return "?";
}

const char* name_of(Path path) {
  switch (path) {
    case Path::Read: return "read";
    case Path::Write: return "write";
    case Path::Compaction: return "compaction";
    case Path::Signature: return "signature";
    case Path::AdoptFrom: return "adopt from";
    case Path::AdoptTo: return "adopt to";
  }
  return "?";
}

// The log folder and every folder above it, up to the root.
bool is_log_folder_or_above(Place place) {
  return place == Place::LogFolder || place == Place::DatasetFolder || place == Place::AppsKvl ||
         place == Place::Apps;
}

bool is_folder_place(Place place) {
  return place == Place::HistoryFolder || is_log_folder_or_above(place);
}

void make_socket_file(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.native().size(), sizeof address.sun_path);
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);  // the socket file stays
}

// What lies outside the root, file by file, to prove that nothing there was written.
std::string outside_snapshot(const fs::path& outside) {
  std::string text;
  for (const auto& entry : fs::recursive_directory_iterator(outside)) {
    text += entry.path().native() + "=" +
            (entry.is_regular_file() ? read_file(entry.path()) : std::string("<folder>")) + "\n";
  }
  return text;
}

// Runs `operation` on a thread. A run stuck on a FIFO past the deadline is reported, and then
// released by a reader on the FIFO so that the test ends.
Status run_with_deadline(const std::function<Status()>& operation, const fs::path& fifo,
                         bool* hung) {
  std::packaged_task<Status()> task(operation);
  auto result = task.get_future();
  std::thread runner(std::move(task));
  *hung = result.wait_for(20s) != std::future_status::ready;
  if (*hung) {
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    char buffer[4096];
    while (result.wait_for(10ms) != std::future_status::ready) {
      if (reader >= 0) (void)!::read(reader, buffer, sizeof buffer);
    }
    if (reader >= 0) ::close(reader);
  }
  runner.join();
  return result.get();
}

struct Expected {
  bool names_error;  // false: the operation passes the file over and succeeds
};

// Which paths meet which planted thing. A link in a log's place is no log to the listing, so a
// read passes it over; a compaction meeting one in history's place keeps the superseded lines
// in the log, and the read names the place; every other meeting fails and names what it met.
// Everything below a bad folder is out of reach, so every path fails there.
Expected expected(Kind kind, Place place, Path path) {
  if (is_log_folder_or_above(place)) return {true};
  const bool log_place = place == Place::PeerLog || place == Place::OwnLog;
  switch (path) {
    case Path::Read:
    case Path::AdoptFrom:
      return {log_place && kind != Kind::Link};
    case Path::Write:
      return {place == Place::OwnLog};
    case Path::Compaction:
      return {place != Place::PeerLog && place != Place::HistoryFolder};
    case Path::Signature:
      return {false};
    case Path::AdoptTo:
      return {log_place};  // the adopted copy would land in its place
  }
  return {true};
}

TEST(SpecialFiles, NoPathWaitsOnFollowsOrHidesAFilePlantedInTheRoot) {
  ::signal(SIGPIPE, SIG_IGN);  // a stuck writer released by closing its reader
  const std::string month = "202405";
  for (Kind kind : {Kind::Fifo, Kind::Socket, Kind::Link}) {
    for (Place place : {Place::PeerLog, Place::OwnLog, Place::HistoryFile, Place::HistoryFolder,
                        Place::LogFolder, Place::DatasetFolder, Place::AppsKvl, Place::Apps}) {
      for (Path path : {Path::Read, Path::Write, Path::Compaction, Path::Signature,
                        Path::AdoptFrom, Path::AdoptTo}) {
        SCOPED_TRACE(std::string(name_of(kind)) + " as " + name_of(place) + ", " + name_of(path));
        DatasetDevice device;
        const fs::path outside = kvl::testing::make_temp_dir("sync-outside");
        write_file(outside / "private.txt", "private\n");
        const fs::path log = device.log_folder();
        const std::string peer_line =
            R"({"r":"p","f":"x","v":1,"t":"2024-04-01T00:00:00.000Z/0000/peer-1"})" "\n";
        // A peer's log and, unless it is the planted thing, an own log due for compaction.
        write_file(log / "peer-1.jsonl", peer_line);
        if (place != Place::OwnLog && path == Path::Compaction) {
          std::string text;
          for (int i = 0; i < 210; ++i) {
            text += R"({"r":"a","f":"x","v":)" + std::to_string(i) +
                    R"(,"t":"2024-05-01T00:00:00.)" + std::to_string(100 + i % 800) +
                    "Z/" + std::to_string(1000 + i) + "/pc-test\"}\n";
          }
          write_file(device.own_log(), text);
        }
        fs::path planted;
        switch (place) {
          case Place::PeerLog: planted = log / "peer-2.jsonl"; break;
          case Place::OwnLog: planted = device.own_log(); break;
          case Place::HistoryFile: planted = log / "_history" / ("pc-test-" + month + ".jsonl"); break;
          case Place::HistoryFolder: planted = log / "_history"; break;
          case Place::LogFolder: planted = log; break;
          case Place::DatasetFolder: planted = device.root() / kDs; break;
          case Place::AppsKvl: planted = device.root() / "apps" / "kvl"; break;
          case Place::Apps: planted = device.root() / "apps"; break;
        }
        fs::create_directories(planted.parent_path());
        // A folder of the root moved out and linked back keeps its logs, where a followed
        // link would read and write them.
        if (kind == Kind::Link && is_folder_place(place)) {
          if (fs::exists(planted)) {
            fs::rename(planted, outside / "folder");
          } else {
            fs::create_directories(outside / "folder");
          }
        }
        if (kind != Kind::Link) fs::remove_all(planted);
        switch (kind) {
          case Kind::Fifo: ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0); break;
          case Kind::Socket: make_socket_file(planted); break;
          case Kind::Link:
            fs::create_symlink(is_folder_place(place) ? outside / "folder" : outside / "private.txt",
                               planted);
            break;
        }
        const std::string before = outside_snapshot(outside);
        // The other root of an adoption: it holds a log under every name planted in a log's place.
        const fs::path other_root = kvl::testing::make_temp_dir("sync-other");
        write_file(other_root / kDs / "log" / "peer-2.jsonl", peer_line);
        write_file(other_root / kDs / "log" / "pc-test.jsonl", peer_line);

        std::function<Status()> operation;
        switch (path) {
          case Path::Read:
            operation = [&]() -> Status {
              auto read = read_dataset(device.context(), kDs);
              return read ? ok_status() : Status(read.error());
            };
            break;
          case Path::Write:
            operation = [&]() -> Status {
              auto written = write_ops(device.context(), kDs, {{"b", "y", json(1)}});
              return written ? ok_status() : Status(written.error());
            };
            break;
          case Path::Compaction:
            operation = [&]() -> Status {
              // The write runs the compaction itself and ignores its result; the direct call
              // shows it.
              auto written = write_ops(device.context(), kDs, {{"a", "x", json(999)}});
              auto compacted = compact_device_log(*parse_dataset(device.root(), kDs), "pc-test");
              if (!compacted) return compacted.error();
              return written ? ok_status() : Status(written.error());
            };
            break;
          case Path::Signature:
            operation = [&]() -> Status {
              auto signature = dataset_signature(device.root(), kDs);
              return signature ? ok_status() : Status(signature.error());
            };
            break;
          case Path::AdoptFrom:
          case Path::AdoptTo:
            operation = [&]() -> Status {
              const bool from = path == Path::AdoptFrom;
              auto adopted = adopt_dataset(device.context(), from ? device.root() : other_root,
                                           from ? other_root : device.root(), kDs);
              return adopted ? ok_status() : Status(adopted.error());
            };
            break;
        }
        bool hung = false;
        Status status = run_with_deadline(operation, planted, &hung);
        EXPECT_FALSE(hung);
        if (expected(kind, place, path).names_error) {
          if (status.ok()) {
            ADD_FAILURE() << "answered success";
          } else {
            EXPECT_NE(status.error().message.find(planted.native()), std::string::npos)
                << status.error().message;
          }
        } else {
          EXPECT_TRUE(status.ok()) << status.error().message;
        }
        EXPECT_EQ(outside_snapshot(outside), before);
        struct stat info {};
        ASSERT_EQ(::lstat(planted.c_str(), &info), 0);  // left where it was found
        std::error_code ec;
        fs::remove_all(outside, ec);
        fs::remove_all(other_root, ec);
      }
    }
  }
}

}  // namespace
}  // namespace kvl::sync

namespace kvl::sync {
namespace {

// Another device swaps the log folder or the history folder for a link to a folder outside the
// root and back, again and again, while this device writes and compacts. A check made on a
// path and an open made later on the same path would let some writes through the link.
TEST(SpecialFiles, ALinkSwappedInWhileCompactingWritesRunIsNeverFollowed) {
  // The two folders are independent devices: swapped at the same time, each gets its own core
  // on a busy machine.
  // Temporary folders are made here: their registry is not shared safely between threads.
  DatasetDevice log_device, history_device;
  const fs::path log_outside = kvl::testing::make_temp_dir("sync-swap-outside");
  const fs::path history_outside = kvl::testing::make_temp_dir("sync-swap-outside");
  auto swap_and_write = [](const std::string& swapped, DatasetDevice& device,
                           const fs::path& outside) {
    SCOPED_TRACE(swapped);
    const fs::path folder =
        swapped == "log" ? device.log_folder() : device.log_folder() / "_history";
    fs::create_directories(folder);
    const fs::path link = folder.parent_path() / (swapped + "-link");
    fs::create_symlink(outside, link);

    std::atomic<bool> done{false};
    std::thread swapper([&] {
      // Exchanged in one step: at every instant the name is the folder or the link.
      while (!done) {
        if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0) {
          ADD_FAILURE() << "exchange: " << std::strerror(errno);
          return;
        }
        std::this_thread::yield();
        (void)::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
        // Yielding in both states: a swapper put aside on a busy machine leaves the link in
        // place no more often than the folder, so writes still land.
        std::this_thread::yield();
      }
    });
    // Sixty lines of one field per write: a compaction, with history, every few writes.
    std::vector<OpIn> ops(60, OpIn{"a", "x", json(1)});
    int written = 0;
    // Writes that meet the link fail; on a loaded machine many in a row can, so go on until
    // enough have landed (the count only ends a hang).
    for (int i = 0; i < 400 || (written < 40 && i < 100'000); ++i) {
      written += write_ops(device.context(), kDs, ops).ok();
    }
    done = true;
    swapper.join();
    EXPECT_GT(written, 0);
    std::vector<std::string> landed;
    for (const auto& entry : fs::recursive_directory_iterator(outside)) {
      landed.push_back(entry.path().lexically_relative(outside).native());
    }
    EXPECT_EQ(landed, std::vector<std::string>{});
    std::error_code ec;
    fs::remove_all(outside, ec);
  };
  std::thread history(swap_and_write, "_history", std::ref(history_device),
                      std::cref(history_outside));
  swap_and_write("log", log_device, log_outside);
  history.join();
}

}  // namespace
}  // namespace kvl::sync
