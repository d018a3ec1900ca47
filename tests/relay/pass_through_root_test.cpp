// A sync root below a folder its user may pass through but not list (another user's home,
// mode 0711): every store command, the relay and the hub round work there. Root ignores mode
// bits, so as root the case runs in a child that has become the unprivileged user "nobody".
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fakes/relay/fake_relay.h"
#include "ghsync/mirror_round.h"
#include "github/github_env.h"
#include "relay/round.h"
#include "relay/session.h"
#include "store/test_data_dir.h"
#include "sync/sync_fixtures.h"
#include "tavro-sync/app.h"
#include "tavro-sync/compact.h"
#include "tavro-sync/store.h"

namespace kvl {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDs = "apps/kvl/library";

// A named stage run inside the child; the name prefixes its error in run_as's answer.
struct Step {
  const char* name;
  // An empty answer is success.
  std::function<std::string()> run;
};

// Runs the steps in a child process as `uid`/`gid` (unchanged when not given) and answers the
// first failure, "" when every step worked.
std::string run_as(std::optional<std::pair<uid_t, gid_t>> user, const std::vector<Step>& steps) {
  // The pipe carries the child's failure text back, since gtest assertions in a forked child do
  // not reach the parent.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  // The identity change happens only in this child, so the test process keeps its own user.
  pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string failure;
    // Supplementary groups go first and the gid before the uid, because once root is given up the
    // group can no longer be changed.
    if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->second) != 0 ||
                 ::setuid(user->first) != 0)) {
      failure = "could not become the other user";
    }
    // Only the first failure is answered; later steps build on what earlier ones left.
    for (const Step& step : steps) {
      if (!failure.empty()) break;
      std::string error = step.run();
      if (!error.empty()) failure = std::string(step.name) + ": " + error;
    }
    (void)!::write(pipe_fds[1], failure.data(), failure.size());
    ::_exit(failure.empty() ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string failure;
  char buffer[512];
  // read returns 0 only once every write end is closed, which is why the parent closes its own
  // copy before reading.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      // A read interrupted by a signal is retried rather than ending the text early.
      if (errno == EINTR) continue;
      break;
    }
    failure.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  // The child is reaped, with retries on EINTR, to get its exit status.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that wrote nothing but crashed or exited nonzero reports its raw status.
  if (failure.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    return "child ended with status " + std::to_string(status);
  }
  return failure;
}

template <class T>
std::string error_of(const Result<T>& result) {
  // Matches the Step rule: the empty string means success.
  return result ? std::string() : result.error().message;
}

class PassThroughRoot : public GitHubEnv {
 protected:
  void SetUp() override {
    GitHubEnv::SetUp();
    ASSERT_TRUE(relay.start());
  }
  fakes::FakeRelay relay;
};

// Runs every store, relay and hub step on roots inside a home its runner may enter but not list.
TEST_F(PassThroughRoot, EveryCommandWorksOnARootBelowAFolderThatCannotBeListed) {
  std::optional<std::pair<uid_t, gid_t>> other;
  // Root bypasses mode bits, so the steps run as "nobody"; a "nobody" with uid 0 would still be
  // root.
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || nobody->pw_uid == 0) {
      GTEST_SKIP() << "running as root without a user \"nobody\" to become: root ignores mode "
                      "bits, so the case shows nothing";
    }
    other = std::make_pair(nobody->pw_uid, nobody->pw_gid);
  }
  // The other user's home: searchable, not listable, by the one who syncs.
  const fs::path home = testing::make_temp_dir("pass-through");
  const fs::path old_root = home / "sync";
  const fs::path new_root = home / "moved";
  const fs::path peer_root = home / "peer";
  const fs::path data = home / "data";
  const fs::path peer_data = home / "peer-data";
  // Chowned to the child's user, so it can write inside the folders it cannot find by listing
  // home.
  for (const fs::path& folder : {old_root, new_root, peer_root, data, peer_data}) {
    fs::create_directories(folder);
    if (other) {
      ASSERT_EQ(::chown(folder.c_str(), other->first, other->second), 0) << folder;
    }
  }
  // Owned by root, 0711 shuts the child out of the listing; owned by the tester, 0311 does.
  ASSERT_EQ(::chmod(home.c_str(), other ? 0711 : 0311), 0);

  // Both devices start their clocks at the same instant.
  testing::TestDevice device(data);
  device.host = "walker";
  device.now->store(1'714'608'000'000);
  testing::TestDevice peer(peer_data);
  peer.host = "peer";
  peer.now->store(1'714'608'000'000);
  // Each write advances the clock a second, so stamps rise.
  auto write = [&](const std::string& key) {
    device.now->fetch_add(1000);
    return error_of(sync::write_ops(device.context(old_root), kDs,
                                    {sync::OpIn{key, std::string("name"), json(key)}}));
  };
  const std::vector<Step> steps = {
      {"write",
       [&] {
         // Three writes over two keys: the second "a" replaces the first, so reads expect two
         // records.
         for (const char* key : {"a", "b", "a"}) {
           if (std::string error = write(key); !error.empty()) return error;
         }
         return std::string();
       }},
      {"read",
       [&] {
         auto read = sync::read_dataset(device.context(old_root), kDs);
         if (!read) return read.error().message;
         return json::parse(read->records).size() == 2 ? "" : "records: " + read->records;
       }},
      {"compaction",
       [&] {
         auto dataset = sync::parse_dataset(old_root, kDs);
         if (!dataset) return dataset.error().message;
         auto id = sync::open_device(device.context(old_root));
         if (!id) return id.error().message;
         auto report = sync::compact_device_log(*dataset, *id);
         if (!report) return report.error().message;
         // The compaction must report exactly one moved line.
         return report->moved == 1 ? "" : "moved " + std::to_string(report->moved);
       }},
      {"relay push",
       [&] {
         auto session = relay::open_relay_session(device.env, old_root.string(), kDs, relay.url());
         if (!session) return session.error().message;
         return error_of(relay::relay_round_body(*session));
       }},
      {"relay pull",
       [&] {
         // The peer, with its own root and data, must read both records after pulling.
         auto session = relay::open_relay_session(peer.env, peer_root.string(), kDs, relay.url());
         if (!session) return session.error().message;
         auto round = relay::relay_round_body(*session);
         if (!round) return round.error().message;
         auto read = sync::read_dataset(peer.context(peer_root), kDs);
         if (!read) return read.error().message;
         return json::parse(read->records).size() == 2 ? "" : "records: " + read->records;
       }},
      {"hub round",
       [&] {
         auto round = ghsync::tavsync_gh(device.env, old_root.string(), kDs, "o", "r", "main", "s");
         if (!round) return round.error().message;
         // The hub round must report exactly one upload.
         return round->up == 1 ? "" : "up " + std::to_string(round->up);
       }},
      {"hub round of the relay's peer",
       [&] {
         return error_of(ghsync::tavsync_gh(peer.env, peer_root.string(), kDs, "o", "r", "main", "s"));
       }},
      {"adopt",
       [&] {
         // After adopting into new_root, a read there must still find both records.
         auto adopted = sync::adopt_dataset(device.context(old_root), old_root, new_root, kDs);
         if (!adopted) return adopted.error().message;
         auto read = sync::read_dataset(device.context(new_root), kDs);
         if (!read) return read.error().message;
         return json::parse(read->records).size() == 2 ? "" : "records: " + read->records;
       }},
  };
  // One child runs every step, so the user change happens once.
  EXPECT_EQ(run_as(other, steps), "");
  // Gives the tester listing rights on home back after the run.
  ASSERT_EQ(::chmod(home.c_str(), 0700), 0);
}

}  // namespace
}  // namespace kvl
