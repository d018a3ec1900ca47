// One mirror round against the fake hub: the decision per file, the transfers it sends, the
// state it keeps, and the faults it meets.
#include "ghsync/mirror_round.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "ghsync/round_env.h"
#include "tavro-sync/hlc.h"
#include "github/github_env.h"
#include "github/repo_commands.h"
#include "support/dispatch.h"
#include "tavro-sync/app.h"
#include "tavro-sync/device_log.h"

namespace kvl::ghsync {
namespace {

namespace fs = std::filesystem;
using testing::counts;
using testing::HubDevice;
using testing::op;

const std::string kPeer = "peer-b.jsonl";

std::string skipped_names(const Result<HubSyncResult>& r) {
  if (!r) return "error " + command_error_text(r.error());
  std::string out;
  for (const auto& name : r->skipped) out += (out.empty() ? "" : ",") + name;
  return out;
}

// Runs `round`, giving up on it (and reporting a hang) after a few seconds instead of waiting
// for ever; `release` unblocks what a hung round may be waiting on.
Result<HubSyncResult> round_or_hang(const std::function<Result<HubSyncResult>()>& round,
                                    const std::function<void()>& release, bool& hung) {
  auto running = std::async(std::launch::async, round);
  hung = running.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
  if (hung) release();
  return running.get();
}

// A socket file bound at `place`; the descriptor to close once the round is done.
int bind_socket_file(const fs::path& place) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  EXPECT_LT(place.native().size(), sizeof address.sun_path);
  std::strncpy(address.sun_path, place.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// d's round, released if it hangs on a FIFO at `place`: a reader blocked in opening the FIFO
// goes on once a writer opens.
Result<HubSyncResult> round_beside_fifo(HubDevice& d, const fs::path& place, bool& hung) {
  return round_or_hang([&] { return d.round(); },
                       [&] {
                         int fd = ::open(place.c_str(), O_WRONLY | O_NONBLOCK);
                         if (fd >= 0) ::close(fd);
                       },
                       hung);
}

class MirrorRound : public GitHubEnv {
 protected:
  // "list", "get <name>", "put <name>" per request after the last clear.
  std::vector<std::string> steps(const HubDevice& d) const {
    std::vector<std::string> out;
    std::string folder = "/repos/o/r/contents/" + d.hub_folder();
    for (const auto& r : hub.requests()) {
      if (r.path == folder) {
        out.push_back("list");
      } else if (r.path.rfind(folder + "/", 0) == 0) {
        std::string step = r.method == "PUT" ? "put " : "get ";
        out.push_back(step + r.path.substr(folder.size() + 1));
      } else {
        out.push_back(r.method + " " + r.path);
      }
    }
    return out;
  }
  std::string hub_text(const HubDevice& d, const std::string& name) {
    return hub.file("o/r", "main", d.hub_folder() + "/" + name).value_or("<absent>");
  }
  std::string hub_put(const HubDevice& d, const std::string& name, const std::string& text) {
    return hub.put("o/r", "main", d.hub_folder() + "/" + name, text);
  }
};

TEST(HubDecision, TableRows) {
  const Seen seen{"R", "H"};
  struct Case {
    std::optional<std::string> hash, remote;
    std::optional<Seen> seen;
    bool own;
    HubAction want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "R", std::nullopt, false, HubAction::Download},
      {std::nullopt, "R", seen, true, HubAction::Download},
      {std::nullopt, std::nullopt, seen, false, HubAction::Skip},
      {"H", std::nullopt, seen, false, HubAction::Upload},
      {"H", "R", std::nullopt, true, HubAction::Upload},
      {"H", "R", std::nullopt, false, HubAction::Merge},
      {"H2", "R2", seen, true, HubAction::Upload},
      {"H", "R2", seen, true, HubAction::Skip},
      {"H2", "R2", seen, false, HubAction::Merge},
      {"H", "R2", seen, false, HubAction::Download},
      {"H2", "R", seen, false, HubAction::Upload},
      {"H", "R", seen, false, HubAction::Skip},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(decide_hub_action({c.hash, c.remote, c.seen, c.own}), c.want) << "row " << i;
  }
}

TEST(HubNames, OnlyDeviceLogsTravel) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"d1.jsonl", true},
      {"peer-b.jsonl", true},
      {"0-in-step.jsonl", true},
      {std::string(40, 'a') + ".jsonl", true},
      {std::string(41, 'a') + ".jsonl", false},
      {"-d1.jsonl", false},
      {"D1.jsonl", false},
      {"_a.jsonl", false},
      {".x.jsonl", false},
      {".jsonl", false},
      {"abc.json", false},
      {"README.md", false},
      {"_history", false},
      {"a b.jsonl", false},
      {"a\nb.jsonl", false},
      {"a?.jsonl", false},
      {"d1.relayed.jsonl", false},
      {"d1.relayed (1).jsonl", false},
      {"d1 (1).jsonl", false},
      {"d1.sync-conflict-20250101-120000-ABCDEFG.jsonl", false},
      {"d1.relayed.sync-conflict-20250101-120000-ABCDEFG.jsonl", false},
      {"d1.jsonl.d2.99999.1.tmp", false},
      {"d1.jsonl.part", false},
      {"..jsonl", false},
      {"a/b.jsonl", false},
      {std::string("a\0b.jsonl", 9), false},
  };
  for (const auto& [name, log] : cases) EXPECT_EQ(sync::is_device_log_name(name), log) << name;
  json listing = json::parse(R"([{"type":"file","name":"a","sha":"1"},{"type":"dir","name":"d","sha":"2"},
    {"type":"file","name":"b"},{"type":"file","name":5,"sha":"3"},{"type":"symlink","name":"l","sha":"4"},
    7,{"type":"file","name":"c","sha":"5"}])");
  EXPECT_EQ(contents_file_names(listing),
            (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"c", "5"}}));
}

// One row of the decision table per case, each in a dataset of its own.
TEST_F(MirrorRound, DecisionTableAgainstTheHub) {
  enum class Memory { None, Agreed, HubMoved, LocalMoved, BothMoved };
  struct Case {
    std::string name;
    bool own;
    std::optional<std::string> local, hub;
    Memory memory;
    std::vector<std::string> steps;  // after the listing
    std::string put_sha;             // "" none, "R" the listing's sha
    std::string local_after, hub_after, counts;
    bool seen_recorded;  // false: the entry stays as it was
    std::string kept = "";  // what the relayed log took of the hub copy
  };
  // Another device's log here is its owner's to write: what the hub brings of it goes to the
  // relayed log. The own log's hub copy, changed since, is read for lines of this device's id
  // (these rows hold none).
  const std::string L = op("l1") + op("l2");
  const std::string H = op("l2") + op("h1");
  const std::string M = L + op("h1");
  const std::vector<Case> cases = {
      {"other: only in the hub", false, std::nullopt, H, Memory::None, {"get"}, "", "<absent>", H,
       "up=0 down=1 files=1 retry=0", true, H},
      {"other: only in the hub, brought before", false, std::nullopt, H, Memory::Agreed, {}, "",
       "<absent>", H, "up=0 down=0 files=1 retry=0", true},
      {"other: only in the hub, changed there", false, std::nullopt, H, Memory::HubMoved, {"get"},
       "", "<absent>", H, "up=0 down=1 files=1 retry=0", true, H},
      {"own: only in the hub", true, std::nullopt, H, Memory::None, {"get"}, "", H, H,
       "up=0 down=1 files=1 retry=0", true},
      {"only in memory", false, std::nullopt, std::nullopt, Memory::Agreed, {}, "", "<absent>",
       "<absent>", "up=0 down=0 files=0 retry=0", false},
      {"only local", false, L, std::nullopt, Memory::Agreed, {"put"}, "", L, L,
       "up=1 down=0 files=1 retry=0", true},
      {"own, never agreed: local wins", true, L, H, Memory::None, {"get", "put"}, "R", L, L,
       "up=1 down=0 files=1 retry=0", true},
      {"other, never agreed: merged", false, L, H, Memory::None, {"get", "put"}, "R", L, M,
       "up=1 down=1 files=1 retry=0", true, op("h1")},
      {"own, changed here", true, L, H, Memory::BothMoved, {"get", "put"}, "R", L, L,
       "up=1 down=0 files=1 retry=0", true},
      {"own, changed only in the hub", true, L, H, Memory::HubMoved, {}, "", L, H,
       "up=0 down=0 files=1 retry=0", true},
      {"other, changed on both sides", false, L, H, Memory::BothMoved, {"get", "put"}, "R", L, M,
       "up=1 down=1 files=1 retry=0", true, op("h1")},
      {"other, changed in the hub", false, L, H, Memory::HubMoved, {"get"}, "", L, H,
       "up=0 down=1 files=1 retry=0", true, op("h1")},
      {"other, changed here", false, L, H, Memory::LocalMoved, {"put"}, "R", L, L,
       "up=1 down=0 files=1 retry=0", true},
      {"other, in step", false, L, H, Memory::Agreed, {}, "", L, H, "up=0 down=0 files=1 retry=0",
       true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    HubDevice d("row" + std::to_string(i), "t/row" + std::to_string(i));
    const std::string name = c.own ? d.own : kPeer;
    std::string sha;
    if (c.hub) sha = hub_put(d, name, *c.hub);
    if (c.local) d.write(name, *c.local);
    std::string local_hash = sha256_hex(c.local.value_or(""));
    Seen before;
    switch (c.memory) {
      case Memory::None: break;
      case Memory::Agreed: before = {sha, local_hash}; break;
      case Memory::HubMoved: before = {"old-sha", local_hash}; break;
      case Memory::LocalMoved: before = {sha, "old-hash"}; break;
      case Memory::BothMoved: before = {"old-sha", "old-hash"}; break;
    }
    if (c.memory != Memory::None) save_hub_state(d.state_path(), {{name, before}});
    hub.clear_requests();

    EXPECT_EQ(counts(d.round()), c.counts) << c.name;
    std::vector<std::string> want = {"list"};
    for (const auto& step : c.steps) want.push_back(step + " " + name);
    EXPECT_EQ(steps(d), want) << c.name;
    for (const auto& r : hub.requests()) {
      if (r.method != "PUT") continue;
      bool has_sha = r.body.find("\"sha\":\"" + sha + "\"") != std::string::npos;
      EXPECT_EQ(has_sha, c.put_sha == "R") << c.name;
      EXPECT_EQ(r.body.find("\"sha\"") != std::string::npos, c.put_sha == "R") << c.name;
    }
    EXPECT_EQ(d.read(name).value_or("<absent>"), c.local_after) << c.name;
    EXPECT_EQ(hub_text(d, name), c.hub_after) << c.name;
    EXPECT_EQ(d.kept(), c.kept) << c.name;
    HubState state = d.state();
    if (c.seen_recorded) {
      ASSERT_TRUE(state.contains(name)) << c.name;
      const std::string local_after = c.local_after == "<absent>" ? "" : c.local_after;
      EXPECT_EQ(state[name], (Seen{fakes::git_blob_sha(c.hub_after), sha256_hex(local_after)}))
          << c.name;
    } else if (c.memory != Memory::None) {
      EXPECT_EQ(state[name], before) << c.name;
    }
    // A second round finds both sides in step.
    hub.clear_requests();
    if (c.local_after != "<absent>" || c.hub_after != "<absent>") {
      EXPECT_EQ(counts(d.round()), "up=0 down=0 files=1 retry=0") << c.name;
      EXPECT_EQ(steps(d), std::vector<std::string>{"list"}) << c.name;
    }
  }
}

TEST_F(MirrorRound, FirstRoundCreatesTheHubFolder) {
  HubDevice d("first");
  d.write(d.own, "o1\n");
  d.write(kPeer, "p1\n");
  d.write("_a.jsonl", "u1\n");
  d.write(".x.jsonl", "hidden\n");
  d.write("abc.json", "other\n");
  fs::create_directories(d.log_folder() / "dir.jsonl");
  EXPECT_EQ(counts(d.round()), "up=2 down=0 files=2 retry=0");
  EXPECT_EQ(hub.files("o/r", "main"),
            (std::map<std::string, std::string>{{d.hub_folder() + "/" + d.own, "o1\n"},
                                                {d.hub_folder() + "/" + kPeer, "p1\n"}}));
  for (const auto& r : hub.requests()) {
    if (r.method == "PUT") {
      EXPECT_EQ(r.body.find("\"sha\""), std::string::npos);
      EXPECT_NE(r.body.find("\"message\":\"sync/apps/kvl/library log "), std::string::npos);
    }
  }
}

TEST_F(MirrorRound, FolderBranchAndNameChecks) {
  struct Case {
    std::string dir, branch, want_target;
  };
  const std::vector<Case> cases = {
      {" /sync/ ", "  ", "/repos/o/r/contents/sync/apps/kvl/library/log?ref=main"},
      {"", "feature/x", "/repos/o/r/contents/apps/kvl/library/log?ref=feature%2Fx"},
      {"//a b//", " dev ", "/repos/o/r/contents/a%20b/apps/kvl/library/log?ref=dev"},
      {"a//b", "main", "error 저장소 경로 형식이 올바르지 않습니다"},
  };
  for (const auto& c : cases) {
    HubDevice d("dirs");
    hub.clear_requests();
    auto r = ghsync::tavsync_gh(d.device.env, d.root.string(), d.ds, " o ", "r\t", c.branch, c.dir);
    if (c.want_target.rfind("error ", 0) == 0) {
      EXPECT_EQ(counts(r), c.want_target) << c.dir;
      EXPECT_TRUE(sent().empty()) << c.dir;
      EXPECT_FALSE(fs::exists(d.device.data / "tavro-gh")) << c.dir;
    } else {
      EXPECT_EQ(counts(r), "up=0 down=0 files=0 retry=0") << c.dir;
      EXPECT_EQ(sent(), std::vector<std::string>{"GET " + c.want_target}) << c.dir;
    }
  }
  // Branches "  " and "main" share one state file; "dev" has its own.
  HubDevice d("same-state");
  EXPECT_EQ(d.state_path("main"),
            hub_state_path(d.device.data, d.root, d.ds, {"o", "r", "main", d.hub_folder()}));
  EXPECT_NE(d.state_path("main"), d.state_path("dev"));

  struct Failure {
    std::string root, ds, owner, want;
  };
  const std::vector<Failure> failures = {
      {"", "Apps/x", "o", "error bad dataset: Apps/x"},
      {"", "apps/x", "o/r", "error 저장소 경로 형식이 올바르지 않습니다"},
      {"", "apps/x", "..", "error 저장소 경로 형식이 올바르지 않습니다"},
      {"relative/root", "apps/x", "o", "error 절대 경로(또는 ~/…)를 입력하세요"},
  };
  for (const auto& f : failures) {
    hub.clear_requests();
    EXPECT_EQ(counts(ghsync::tavsync_gh(d.device.env, f.root, f.ds, f.owner, "r", "main", "")),
              f.want)
        << f.ds << " " << f.owner;
    EXPECT_TRUE(sent().empty());
  }
}

// A repository that does not exist (a typo in the settings) fails the round at its first
// upload instead of passing for an empty hub.
TEST_F(MirrorRound, ARepositoryThatDoesNotExistFailsTheRound) {
  HubDevice d("no-repo");
  d.write(d.own, "o\n");
  auto r = ghsync::tavsync_gh(d.device.env, d.root.string(), d.ds, "o", "typo", "main", "sync");
  EXPECT_EQ(counts(r), "error Not found: GitHub: 저장소/경로를 찾을 수 없음: Not Found");
  EXPECT_TRUE(hub.files("o/typo", "main").empty());
}

TEST_F(MirrorRound, ListingShapes) {
  HubDevice d("listing");
  hub_put(d, "README.md", "# read me\n");
  hub.put("o/r", "main", d.hub_folder() + "/sub/x.jsonl", "x\n");
  auto listed = d.round();
  EXPECT_EQ(counts(listed), "up=0 down=0 files=0 retry=0");
  EXPECT_EQ(skipped_names(listed), "README.md");
  EXPECT_FALSE(fs::exists(d.log_folder()));

  HubDevice e("listing-object");
  e.write(kPeer, "p\n");
  hub.fail_request(1, 200, R"({"type":"file","name":"x"})");
  EXPECT_EQ(counts(e.round()), "up=1 down=0 files=1 retry=0");
  hub.fail_request(1, 200, "not json");
  EXPECT_EQ(counts(e.round()).rfind("error network: ", 0), 0u);
  hub.fail_request(1, 401, R"({"message":"Bad credentials"})");
  EXPECT_EQ(counts(e.round()), "error GitHub 인증 실패(토큰 확인): Bad credentials");
  hub.fail_request(1, 403, R"({"message":"rate"})");
  EXPECT_EQ(counts(e.round()), "error GitHub 권한 없음: rate");
}

TEST_F(MirrorRound, AConflictIsCountedAndPassedOver) {
  HubDevice d("conflict");
  d.write(kPeer, "a\nb\n");
  std::string sha = hub_put(d, kPeer, "b\nc\n");
  d.write("q-other.jsonl", "q\n");
  // The merged upload (the third request: listing, fetch, upload) meets a commit that moved
  // the branch; the next file still goes up.
  hub.fail_request(3, 409, R"({"message":"is at x but expected y"})");
  EXPECT_EQ(counts(d.round()), "up=2 down=0 files=2 retry=1");
  EXPECT_EQ(d.read(kPeer).value_or(""), "a\nb\n");
  EXPECT_EQ(hub_text(d, kPeer), "b\nc\n");
  EXPECT_FALSE(d.state().contains(kPeer));
  EXPECT_TRUE(d.state().contains("q-other.jsonl"));
  // The next round merges again and succeeds.
  EXPECT_EQ(counts(d.round()), "up=1 down=0 files=2 retry=0");
  EXPECT_EQ(hub_text(d, kPeer), "a\nb\nc\n");

  // A 422 on a plain upload is a conflict too.
  HubDevice e("conflict-422", "apps/other");
  e.write(e.own, "o\n");
  hub.fail_request(2, 422, R"({"message":"sha wasn't supplied"})");
  EXPECT_EQ(counts(e.round()), "up=0 down=0 files=1 retry=1");
  EXPECT_TRUE(e.state().empty());
}

TEST_F(MirrorRound, AFailureMidwaySavesWhatWasDone) {
  HubDevice d("midway");
  for (std::string n : {"a-1", "b-1", "c-1"}) hub_put(d, n + ".jsonl", op(n));
  hub.fail_request(3, 500, "boom");  // listing, a-1, then b-1 fails
  EXPECT_EQ(counts(d.round()), "error GitHub HTTP 500 Internal Server Error: boom");
  HubState state = d.state();
  EXPECT_EQ(state.size(), 1u);
  EXPECT_TRUE(state.contains("a-1.jsonl"));
  EXPECT_EQ(d.kept(), op("a-1"));

  // Listing, b-1, c-1, then the upload of d-1 meets a 404: an error, unlike a fetch's 404.
  d.write("d-1.jsonl", "d\n");
  hub.fail_request(4, 404, R"({"message":"Branch not found"})");
  EXPECT_EQ(counts(d.round()), "error Not found: GitHub: 저장소/경로를 찾을 수 없음: Branch not found");
  EXPECT_EQ(d.state().size(), 3u);
  EXPECT_EQ(counts(d.round()), "up=1 down=0 files=4 retry=0");
}

TEST_F(MirrorRound, AHubFileGoneAfterTheListingIsSkipped) {
  HubDevice d("gone");
  hub_put(d, kPeer, "p\n");
  hub_put(d, "peer-c.jsonl", "c\n");
  d.write("peer-c.jsonl", "local c\n");
  hub.delete_after_listing("o/r", "main", d.hub_folder() + "/" + kPeer);
  hub.delete_after_listing("o/r", "main", d.hub_folder() + "/peer-c.jsonl");
  EXPECT_EQ(counts(d.round()), "up=0 down=0 files=2 retry=0");
  EXPECT_FALSE(d.read(kPeer));
  EXPECT_EQ(d.read("peer-c.jsonl").value_or(""), "local c\n");
  for (const auto& [name, seen] : d.state()) EXPECT_FALSE(seen.agreed()) << name;
  // Next round: the local copy goes back up.
  EXPECT_EQ(counts(d.round()), "up=1 down=0 files=1 retry=0");
}

TEST_F(MirrorRound, ALocalFileThatIsNotUtf8IsLeftAlone) {
  HubDevice d("not-utf8");
  const std::string bytes = "a\n\xFF\xFE\n";
  d.write(kPeer, bytes);
  hub_put(d, kPeer, "h\n");
  d.write(d.own, "\xC3\n");
  EXPECT_EQ(counts(d.round()), "up=0 down=0 files=2 retry=0");
  EXPECT_EQ(steps(d), std::vector<std::string>{"list"});
  EXPECT_EQ(d.read(kPeer).value_or(""), bytes);
  EXPECT_TRUE(d.state().empty());
}

// Another device can leave a link in the shared folder that points at a private file; its
// bytes must never reach the hub.
// A relayed log holds other devices' lines that they put on the hub themselves; mirrored, it
// would be a second writer of a file a folder synchroniser carries from its one writer.
TEST_F(MirrorRound, RelayedLogsAreNeitherUploadedNorDownloaded) {
  HubDevice d("relayed");
  d.write(d.own, "o\n");
  d.write("relayed-0001.relayed.jsonl", "r\n");
  hub_put(d, "peer-c.relayed.jsonl", "p\n");
  EXPECT_EQ(counts(d.round()), "up=1 down=0 files=1 retry=0");
  EXPECT_EQ(hub_text(d, "relayed-0001.relayed.jsonl"), "<absent>");
  EXPECT_FALSE(fs::exists(d.log_folder() / "peer-c.relayed.jsonl"));
}

// Only device logs travel, both ways. Whatever else stands in the hub folder (notes, names
// no device could have, a synchroniser's copy an older build put there, a relayed log, a
// temporary file, a file named like the history folder) is named, never fetched and never
// lands, and leaves nothing in the state; this device's copies and relayed logs never go up.
TEST_F(MirrorRound, OnlyDeviceLogsTravelEitherWay) {
  HubDevice d("only-logs");
  const std::string own_id = d.own.substr(0, d.own.size() - 6);
  const std::string peer_id = kPeer.substr(0, kPeer.size() - 6);
  const std::string conflict = ".sync-conflict-20250101-120000-ABCDEFG.jsonl";
  const std::vector<std::string> hub_not_logs = {
      "README.md", "notes.md", "a\nb.jsonl", "what?.jsonl", "_history", "_a.jsonl",
      ".profile", "Peer-B.jsonl", "..jsonl", "v1..2.jsonl", std::string(294, 'a') + ".jsonl",
      "x.jsonl." + peer_id + ".99999.1.tmp", peer_id + ".relayed.jsonl",
      peer_id + ".relayed (1).jsonl", own_id + " (1).jsonl", peer_id + conflict,
      own_id + conflict, peer_id + ".relayed" + conflict,
  };
  const std::string hub_line = "{\"r\":\"hub\",\"f\":\"a\",\"v\":1}\n";
  for (const auto& name : hub_not_logs) hub_put(d, name, hub_line);
  hub_put(d, kPeer, op("p"));
  // What stays on this device only: its copies, its relayed log and a peer log's copy.
  const std::vector<std::string> local_not_logs = {
      own_id + conflict, own_id + " (1).jsonl", own_id + ".relayed.jsonl",
      own_id + ".relayed" + conflict, peer_id + conflict, d.own + ".part",
  };
  d.write(d.own, "o\n");
  for (const auto& name : local_not_logs) d.write(name, "local " + name + "\n");
  // An entry an older round kept for a copy describes nothing the mirror carries.
  save_hub_state(d.state_path(), {{peer_id + conflict, {"old", "old"}}});
  std::vector<std::string> named = hub_not_logs;
  std::sort(named.begin(), named.end());
  std::string want_named;
  for (const auto& name : named) want_named += (want_named.empty() ? "" : ",") + name;

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    hub.clear_requests();
    auto r = d.round();
    EXPECT_EQ(counts(r), round == 0 ? "up=1 down=1 files=2 retry=0" : "up=0 down=0 files=2 retry=0");
    EXPECT_EQ(skipped_names(r), want_named);
    EXPECT_EQ(steps(d), (round == 0 ? std::vector<std::string>{"list", "put " + d.own, "get " + kPeer}
                                    : std::vector<std::string>{"list"}));
    std::map<std::string, std::string> local;
    for (const auto& e : fs::directory_iterator(d.log_folder())) {
      local[e.path().filename().string()] = d.read(e.path().filename().string()).value_or("");
    }
    std::map<std::string, std::string> want_local = {{d.own, "o\n"}};
    for (const auto& name : local_not_logs) want_local[name] = "local " + name + "\n";
    // The hub's lines of another device's log are kept in the relayed log.
    want_local[own_id + ".relayed.jsonl"] += op("p");
    EXPECT_EQ(local, want_local);
    std::map<std::string, std::string> want_hub = {{d.hub_folder() + "/" + d.own, "o\n"},
                                                   {d.hub_folder() + "/" + kPeer, op("p")}};
    for (const auto& name : hub_not_logs) want_hub[d.hub_folder() + "/" + name] = hub_line;
    EXPECT_EQ(hub.files("o/r", "main"), want_hub);
    std::vector<std::string> kept;
    for (const auto& [name, seen] : d.state()) kept.push_back(name);
    EXPECT_EQ(kept, (std::vector<std::string>{d.own, kPeer}));
  }

  // Six hundred such names at a slow hub, each transfer a second: none is fetched, so the
  // round's time goes to the log behind them.
  HubDevice e("many-names", "t/many");
  for (int i = 0; i < 600; ++i) hub_put(e, "note-" + std::to_string(i) + ".md", "n\n");
  hub_put(e, "zz-real.jsonl", op("z"));
  HubRoundInputs inputs = e.slow_clock_inputs();
  hub.clear_requests();
  auto r = github_sync_body(inputs);
  EXPECT_EQ(counts(r), "up=0 down=1 files=1 retry=0");
  EXPECT_EQ(r ? r->skipped.size() : 0u, 600u);
  EXPECT_EQ(steps(e), (std::vector<std::string>{"list", "get zz-real.jsonl"}));
  EXPECT_EQ(e.kept(), op("z"));
  EXPECT_EQ(e.state().size(), 1u);
}

// No log larger than the store reads is made or sent: a merge that would outgrow the cap, a
// hub copy or an own log beyond it is named, and both sides stay as they were. A hub copy
// that failed so is not fetched again until it changes.
TEST_F(MirrorRound, NoLogBeyondTheReadCapIsWrittenOrSent) {
  constexpr std::uint64_t kCap = 120;
  HubDevice d("cap");
  const std::string local_line = "{\"r\":\"k\",\"f\":\"a\",\"v\":\"l" + std::string(40, 'l') + "\"}\n";
  const std::string hub_line = "{\"r\":\"k\",\"f\":\"a\",\"v\":\"h" + std::string(40, 'h') + "\"}\n";
  ASSERT_GT(local_line.size() + hub_line.size(), kCap);
  ASSERT_LE(local_line.size() + op("h").size(), kCap);
  const std::string big = hub_line + hub_line + "x\n";
  d.write(kPeer, local_line);        // merged with the hub copy: beyond the cap
  hub_put(d, kPeer, hub_line);
  hub_put(d, "peer-c.jsonl", big);   // a hub copy beyond the cap
  d.write(d.own, big);               // an own log beyond the cap
  hub_put(d, "peer-d.jsonl", op("g"));
  HubRoundInputs inputs = d.inputs();
  inputs.max_log_bytes = kCap;
  const std::string named = d.own + "," + kPeer + ",peer-c.jsonl";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    hub.clear_requests();
    auto r = github_sync_body(inputs);
    EXPECT_EQ(counts(r), round == 0 ? "up=0 down=1 files=4 retry=0" : "up=0 down=0 files=4 retry=0");
    EXPECT_EQ(skipped_names(r), named);
    EXPECT_EQ(steps(d), (round == 0 ? std::vector<std::string>{"list", "get " + kPeer,
                                                               "get peer-c.jsonl",
                                                               "get peer-d.jsonl"}
                                    : std::vector<std::string>{"list"}));
    EXPECT_EQ(d.read(kPeer).value_or("<absent>"), local_line);
    EXPECT_EQ(hub_text(d, kPeer), hub_line);
    EXPECT_FALSE(d.read("peer-c.jsonl"));
    EXPECT_EQ(hub_text(d, d.own), "<absent>");
    EXPECT_EQ(d.kept(), op("g"));
  }
  // Once the owner's log on the hub shrinks (compacted), the merge fits and goes through.
  hub_put(d, kPeer, op("h"));
  auto r = github_sync_body(inputs);
  EXPECT_EQ(counts(r), "up=1 down=1 files=4 retry=0");
  EXPECT_EQ(hub_text(d, kPeer), local_line + op("h"));
  EXPECT_EQ(d.kept(), op("g") + op("h"));
}

TEST_F(MirrorRound, ALinkInTheLogFolderIsNeitherReadNorUploaded) {
  HubDevice d("link");
  const fs::path secret = d.root / "secret.txt";
  std::ofstream(secret, std::ios::binary) << "private key\n";
  d.write(d.own, "o\n");
  fs::create_symlink(secret, d.log_folder() / kPeer);
  hub.fail_request(1, 200, "[]");
  hub.fail_request(2, 201, R"({"content":{"sha":"7"}})");
  EXPECT_EQ(counts(d.round()), "up=1 down=0 files=2 retry=0");
  EXPECT_EQ(steps(d), (std::vector<std::string>{"list", "put " + d.own}));
  EXPECT_TRUE(fs::is_symlink(d.log_folder() / kPeer));
}

// A killed writer of this device leaves a temporary file beside its own log; one beside
// another device's log may be that machine's write in progress, its process id meaning
// nothing here.
TEST_F(MirrorRound, OnlyThisDevicesOwnLeftoversAreSwept) {
  HubDevice d("leftovers");
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string suffix = "." + std::to_string(gone) + ".1.tmp";
  const std::string own_id = d.own.substr(0, d.own.size() - 6);
  d.write(d.own, "o\n");
  const std::vector<std::pair<std::string, bool>> leftovers = {
      {d.own + suffix, false},                     // beside the own log
      {kPeer + "." + own_id + suffix, false},      // a download of this device
      {kPeer + suffix, true},                      // another machine's, or an older build's
      {kPeer + ".other-dev1" + suffix, true},      // another device's download
  };
  for (const auto& [name, stays] : leftovers) d.write(name, "half\n");
  hub.fail_request(1, 200, "[]");
  hub.fail_request(2, 201, R"({"content":{"sha":"7"}})");
  EXPECT_EQ(counts(d.round()), "up=1 down=0 files=1 retry=0");
  for (const auto& [name, stays] : leftovers) {
    EXPECT_EQ(fs::exists(d.log_folder() / name), stays) << name;
  }
}

TEST_F(MirrorRound, HostileListedNamesNeverBecomeFiles) {
  HubDevice d("hostile");
  d.write(kPeer, "p\n");
  fs::path outside = d.root / "apps" / "kvl" / "outside.jsonl";
  std::string listing = R"([{"type":"file","name":"..","sha":"1"},)"
                        R"({"type":"file","name":"../outside.jsonl","sha":"2"},)"
                        R"({"type":"file","name":"a/b","sha":"3"},)"
                        R"({"type":"file","name":"","sha":"4"},)"
                        R"({"type":"file","name":"x\\y.jsonl","sha":"5"},)"
                        R"({"type":"file","name":"peer-b.jsonl","sha":"6"}])";
  hub.fail_request(1, 200, listing);
  hub.fail_request(2, 200, R"({"content":"aAo=","sha":"6"})");  // peer-b's hub copy "h\n"
  hub.fail_request(3, 201, R"({"content":{"sha":"7"}})");
  EXPECT_EQ(counts(d.round()), "up=1 down=0 files=1 retry=0");
  EXPECT_EQ(steps(d), (std::vector<std::string>{"list", "get " + kPeer, "put " + kPeer}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(d.log_folder())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{kPeer});
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(d.state().size(), 1u);
}

// One bad entry, whatever sorts first, is passed over for the round and named; the files
// after it still sync, and so do later rounds. A hub copy that was fetched and failed is not
// fetched again until it changes.
TEST_F(MirrorRound, OneBadHubEntryIsSkippedAndNamedWhileTheOthersSync) {
  const std::string good = "zz-good.jsonl";
  struct Case {
    std::string label;
    std::string name;
    int status;                 // of the fetch's canned reply
    std::string content_reply;  // "" serves the stored text
  };
  const std::vector<Case> cases = {
      {"content that is not base64", "a-bad.jsonl", 200, R"({"content":"@@@@","sha":"s"})"},
      {"content that is not UTF-8", "a-bad.jsonl", 200, R"({"content":"/w==","sha":"s"})"},
      {"larger than the store reads", "a-bad.jsonl", 200,
       R"({"content":"","size":268435457,"sha":"s"})"},
      {"gone when fetched", "a-bad.jsonl", 404, R"({"message":"Not Found"})"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    HubDevice d("bad-entry" + std::to_string(i), "t/bad" + std::to_string(i));
    const std::string bad_sha = hub_put(d, c.name, "bad\n");
    hub_put(d, good, op("g"));
    const bool fetched = !c.content_reply.empty();
    if (fetched) hub.fail_request(2, c.status, c.content_reply);  // after the listing
    auto first = d.round();
    EXPECT_EQ(counts(first), "up=0 down=1 files=2 retry=0");
    EXPECT_EQ(skipped_names(first), c.name);
    EXPECT_EQ(d.kept(), op("g"));
    EXPECT_EQ(d.state().contains(c.name), fetched);
    if (fetched) {
      EXPECT_EQ(d.state()[c.name], (Seen{"", "", bad_sha}));
    }
    std::vector<std::string> local;
    for (const auto& e : fs::directory_iterator(d.log_folder())) {
      local.push_back(e.path().filename().string());
    }
    EXPECT_EQ(local, std::vector<std::string>{d.own.substr(0, d.own.size() - 6) + ".relayed.jsonl"});
    // The next round has only the bad entry left to pass over, and asks nothing for it.
    hub_put(d, good, op("g") + op("h"));
    hub.clear_requests();
    auto second = d.round();
    EXPECT_EQ(counts(second), "up=0 down=1 files=2 retry=0");
    EXPECT_EQ(skipped_names(second), c.name);
    EXPECT_EQ(steps(d), (std::vector<std::string>{"list", "get " + good}));
    EXPECT_EQ(d.kept(), op("g") + op("h"));
    if (!fetched) continue;
    // Changed on the hub, it is fetched again and lands.
    hub_put(d, c.name, op("mended"));
    auto third = d.round();
    EXPECT_EQ(counts(third), "up=0 down=1 files=2 retry=0");
    EXPECT_EQ(skipped_names(third), "");
    EXPECT_EQ(d.kept(), op("g") + op("h") + op("mended"));
    EXPECT_TRUE(d.state()[c.name].failed.empty());
  }

  // The page gets the names after the counts, and nothing more when none was skipped.
  HubSyncResult r{1, 2, 3, 0, {"..jsonl"}};
  EXPECT_EQ(dump_json(ordered_json(r)), R"({"up":1,"down":2,"files":3,"retry":0,"skipped":["..jsonl"]})");
  r.skipped.clear();
  EXPECT_EQ(dump_json(ordered_json(r)), R"({"up":1,"down":2,"files":3,"retry":0})");
}

// A hub name in the shared log folder can hold a link to a private file, a FIFO or a socket
// that someone else put there: the round neither hangs on it nor reads or writes through it.
TEST_F(MirrorRound, SpecialFilesAndLinksUnderHubNamesAreLeftAloneWithoutHanging) {
  enum class Kind { Fifo, Socket, LinkToPrivateFile, LinkToOutsideFolder, Folder };
  struct Case {
    std::string label;
    Kind kind;
    std::string name;
  };
  std::vector<Case> cases;
  for (auto [kind, label] : {std::pair{Kind::Fifo, "fifo"}, std::pair{Kind::Socket, "socket"},
                             std::pair{Kind::LinkToPrivateFile, "link to a file"},
                             std::pair{Kind::LinkToOutsideFolder, "link to a folder"},
                             std::pair{Kind::Folder, "folder"}}) {
    cases.push_back({std::string(label) + " at README.md", kind, "README.md"});
    cases.push_back({std::string(label) + " at a peer log", kind, kPeer});
  }
  const std::string good = "zz-good.jsonl";
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    HubDevice d("special" + std::to_string(i), "t/special" + std::to_string(i));
    fs::create_directories(d.log_folder());
    const fs::path place = d.log_folder() / c.name;
    const fs::path outside = testing::make_temp_dir("outside" + std::to_string(i));
    const fs::path secret = outside / "private.txt";
    std::ofstream(secret, std::ios::binary) << "private key\n";
    int socket_fd = -1;
    switch (c.kind) {
      case Kind::Fifo: ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); break;
      case Kind::Socket: socket_fd = bind_socket_file(place); break;
      case Kind::LinkToPrivateFile: fs::create_symlink(secret, place); break;
      case Kind::LinkToOutsideFolder: fs::create_directory_symlink(outside, place); break;
      case Kind::Folder: fs::create_directory(place); break;
    }
    hub_put(d, c.name, "hub text\n");
    hub_put(d, good, op("g"));

    bool hung = false;
    auto r = round_beside_fifo(d, place, hung);
    if (socket_fd >= 0) ::close(socket_fd);
    EXPECT_FALSE(hung) << c.label;
    const bool log = c.name == kPeer;
    EXPECT_EQ(counts(r), log ? "up=0 down=1 files=2 retry=0" : "up=0 down=1 files=1 retry=0")
        << c.label;
    EXPECT_EQ(skipped_names(r), c.name) << c.label;
    EXPECT_EQ(d.kept(), op("g")) << c.label;
    // Nothing outside the root was read or written, and the place itself is as it was.
    std::ifstream in(secret, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "private key\n") << c.label;
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1)
        << c.label;
    for (const auto& [path, text] : hub.files("o/r", "main")) {
      EXPECT_EQ(text.find("private"), std::string::npos) << c.label << " " << path;
    }
    struct stat info {};
    ASSERT_EQ(::lstat(place.c_str(), &info), 0) << c.label;
    EXPECT_FALSE(S_ISREG(info.st_mode)) << c.label;
    EXPECT_EQ(hub_text(d, c.name), "hub text\n") << c.label;
  }
}

// The log folder, the dataset folder, apps/kvl or apps replaced by a link to a folder outside
// the root (holding what was there, plus private files) or by a FIFO or socket: the round
// neither hangs, nor reads, sends or writes anything there, and names the place.
TEST_F(MirrorRound, ALinkOrSpecialFileAboveTheLogsStopsTheRoundNamingIt) {
  enum class Kind { Fifo, Socket, Link };
  const std::vector<std::pair<std::string, std::string>> places = {
      {"log folder", "apps/kvl/library/log"},
      {"dataset folder", "apps/kvl/library"},
      {"apps/kvl", "apps/kvl"},
      {"apps", "apps"},
  };
  int index = 0;
  for (auto [kind, kind_label] : {std::pair{Kind::Fifo, "fifo"}, std::pair{Kind::Socket, "socket"},
                                  std::pair{Kind::Link, "link"}}) {
    for (const auto& [place_label, below] : places) {
      const std::string label = std::string(kind_label) + " as " + place_label;
      ++index;
      HubDevice d("above" + std::to_string(index), "apps/kvl/library",
                  "t/above" + std::to_string(index));
      d.write(d.own, "o\n");
      const fs::path place = d.root / below;
      const fs::path outside = testing::make_temp_dir("above-outside" + std::to_string(index));
      int socket_fd = -1;
      switch (kind) {
        case Kind::Fifo:
          fs::remove_all(place);
          ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
          break;
        case Kind::Socket:
          fs::remove_all(place);
          socket_fd = bind_socket_file(place);
          break;
        case Kind::Link:
          fs::rename(place, outside / "moved");
          fs::create_directory_symlink(outside / "moved", place);
          break;
      }
      // What a followed link would reach: the moved logs beside private files.
      const fs::path rel = d.log_folder().lexically_relative(place);
      const fs::path reached = rel == "." ? outside / "moved" : outside / "moved" / rel;
      if (kind == Kind::Link) {
        std::ofstream(reached / ".bashrc", std::ios::binary) << "private rc\n";
        std::ofstream(reached / "notes.jsonl", std::ios::binary) << "private notes\n";
      }
      auto outside_files = [&] {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(outside)) {
          if (!entry.is_regular_file()) continue;
          std::ifstream in(entry.path(), std::ios::binary);
          files.push_back(entry.path().lexically_relative(outside).native() + "=" +
                          std::string(std::istreambuf_iterator<char>(in), {}));
        }
        std::sort(files.begin(), files.end());
        return files;
      };
      const std::vector<std::string> before = outside_files();
      hub_put(d, ".bashrc", "hub rc\n");
      hub_put(d, ".profile", "hub profile\n");
      hub_put(d, kPeer, "p\n");

      bool hung = false;
      auto r = round_beside_fifo(d, place, hung);
      if (socket_fd >= 0) ::close(socket_fd);
      EXPECT_FALSE(hung) << label;
      if (r.ok()) {
        ADD_FAILURE() << label << ": " << counts(r);
      } else {
        EXPECT_NE(r.error().message.find(place.native()), std::string::npos)
            << label << ": " << r.error().message;
      }
      EXPECT_EQ(outside_files(), before) << label;
      for (const auto& [path, text] : hub.files("o/r", "main")) {
        EXPECT_EQ(text.find("private"), std::string::npos) << label << " " << path;
      }
      EXPECT_EQ(hub_text(d, ".bashrc"), "hub rc\n") << label;
      EXPECT_EQ(hub_text(d, "notes.jsonl"), "<absent>") << label;
    }
  }
}

// GitHub lists a folder's first 1,000 entries only: a listing that long may be cut and is
// refused before anything moves, whatever the entries are. No round runs past its time
// either: what was done is kept for the next one.
TEST_F(MirrorRound, AListingOrARoundBeyondItsBoundsStops) {
  struct Case {
    int files;
    int folders;
    std::string shown;
  };
  for (const Case& c : {Case{1000, 0, "1000"}, Case{999, 1, "1000"}, Case{1500, 0, "1000"}}) {
    const std::string tag = "bounds-" + std::to_string(c.files) + "-" + std::to_string(c.folders);
    const std::string ds = "t/" + tag;
    HubDevice d(tag, ds);
    for (int i = 0; i < c.files; ++i) hub_put(d, "f" + std::to_string(1000 + i) + ".jsonl", "x\n");
    for (int i = 0; i < c.folders; ++i) hub_put(d, "sub" + std::to_string(i) + "/a.jsonl", "x\n");
    d.write(d.own, "o\n");
    hub.clear_requests();
    EXPECT_EQ(counts(d.round()),
              "error GitHub 허브 폴더의 항목이 너무 많습니다: " + c.shown +
                  "개 (GitHub 목록은 폴더 하나에 1000개까지만 보여 줍니다) — sync/" + ds + "/log")
        << c.files;
    EXPECT_EQ(steps(d), std::vector<std::string>{"list"});
    EXPECT_FALSE(fs::exists(d.state_path()));
  }

  // A clock that moves a second each time it is read: the round starts at 0 and may start
  // transfers until 2.5 s.
  HubDevice e("time-bound");
  for (std::string n : {"a-1", "b-1", "c-1", "d-1"}) hub_put(e, n + ".jsonl", op(n));
  hub_put(e, "0-in-step.jsonl", "s\n");
  e.write("0-in-step.jsonl", "s\n");
  save_hub_state(e.state_path(),
                 {{"0-in-step.jsonl", {fakes::git_blob_sha("s\n"), sha256_hex("s\n")}}});
  HubRoundInputs inputs = e.slow_clock_inputs();
  hub.clear_requests();
  EXPECT_EQ(counts(github_sync_body(inputs)),
            "error GitHub 동기화가 2초 제한에 닿아 멈췄습니다 — 남은 파일은 다음 동기화에서 "
            "이어집니다");
  EXPECT_EQ(steps(e), (std::vector<std::string>{"list", "get a-1.jsonl", "get b-1.jsonl"}));
  EXPECT_EQ(e.state().size(), 3u);
  EXPECT_EQ(counts(e.round()), "up=0 down=2 files=5 retry=0");
  EXPECT_EQ(e.kept(), op("a-1") + op("b-1") + op("c-1") + op("d-1"));
}

// A log above the HTTP client's usual answer cap (a library's log can reach four times its
// live records) comes down whole, and the file after it too.
TEST_F(MirrorRound, ALogOfFortyMegabytesComesDownBeforeTheNextFile) {
  HubDevice d("large");
  std::string big;
  // Long values keep the line count (and so the parse and compaction work) small: only the
  // file's size matters here.
  const std::string value = std::string(4000, 'x');
  big.reserve(40'004'200);
  for (int n = 0; big.size() < 40'000'000; ++n) {
    // Each line its own record and a real stamp: compaction of the relayed log keeps every one.
    // Appended in pieces, so the long value is copied once.
    big.append(R"({"r":"k)").append(std::to_string(n)).append(R"(","f":"name","v":")");
    big.append(value).append(R"(","t":")");
    big.append(sync::format_stamp(1'700'000'000'000 + n, 0, "a-big")).append("\"}\n");
  }
  hub_put(d, "a-big.jsonl", big);
  hub_put(d, "b-good.jsonl", op("g"));
  auto r = d.round();
  EXPECT_EQ(counts(r), "up=0 down=2 files=2 retry=0");
  EXPECT_EQ(skipped_names(r), "");
  // Compaction may put the lines in another order; none may be missing.
  auto line_set = [](const std::string& text) {
    std::multiset<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.insert(text.substr(start, end - start));
    }
    return lines;
  };
  const auto kept = line_set(d.kept());
  const auto big_lines = line_set(big);
  EXPECT_EQ(kept.size(), big_lines.size() + 1);
  EXPECT_TRUE(std::includes(kept.begin(), kept.end(), big_lines.begin(), big_lines.end()));
}

// GitHub's answers come from GitHub only: an upload redirected elsewhere neither reaches the
// other server nor counts as done.
TEST_F(MirrorRound, UploadsRedirectedToAnotherServerFailAndSendItNothing) {
  fakes::FakeGitHub elsewhere;
  ASSERT_TRUE(elsewhere.start());
  elsewhere.add_repo("o/r", "{}");
  const std::string refused =
      "network: refused to follow a redirect of a request with a body to another origin";
  NullHost host;
  Dispatcher dispatcher(host);
  register_github_commands(dispatcher);
  for (int status : {307, 308}) {
    // gh_put_file, the page's write of one file.
    hub.redirect_request(1, status, elsewhere.url() + "/repos/o/r/contents/d/a.jsonl");
    Answer put = start_command(dispatcher, "gh_put_file",
                               {{"owner", "o"}, {"repo", "r"}, {"branch", "main"},
                                {"path", "d/a.jsonl"}, {"text", "secret line\n"}, {"sha", ""},
                                {"message", "m"}})
                     .get();
    EXPECT_EQ(put.kind, Answer::Kind::Error) << status;
    EXPECT_TRUE(put.body.starts_with(refused)) << status << " " << put.body;

    // The mirror's upload of the own log.
    HubDevice d("redirect" + std::to_string(status));
    d.write(d.own, "own line\n");
    hub.redirect_request(2, status, elsewhere.url() + "/repos/o/r/contents/" + d.hub_folder() +
                                        "/" + d.own);
    auto r = d.round();
    EXPECT_TRUE(counts(r).starts_with("error " + refused)) << status << " " << counts(r);
    EXPECT_FALSE(d.state().contains(d.own)) << status;
    EXPECT_TRUE(elsewhere.requests().empty()) << status;
    EXPECT_TRUE(elsewhere.files("o/r", "main").empty()) << status;
  }
}

// Another device's log here is its owner's to write (a folder synchroniser carries it from
// there): a round that brings its hub copy or merges with it never replaces the file, so an
// append in the meantime stays, and the hub's lines it lacks go to the relayed log.
TEST_F(MirrorRound, AnotherDevicesLogIsNeverReplacedHere) {
  for (bool merge : {false, true}) {
    SCOPED_TRACE(merge);
    HubDevice d(merge ? "append-merge" : "append-down");
    hub_put(d, kPeer, op("x") + op("h"));
    const std::string local = merge ? op("x") + op("l") : op("x");
    d.write(kPeer, local);
    if (!merge) save_hub_state(d.state_path(), {{kPeer, {"old", sha256_hex(local)}}});
    struct stat before {};
    ASSERT_EQ(::stat((d.log_folder() / kPeer).c_str(), &before), 0);
    auto r = d.round();
    EXPECT_EQ(counts(r), merge ? "up=1 down=1 files=1 retry=0" : "up=0 down=1 files=1 retry=0");
    struct stat after {};
    ASSERT_EQ(::stat((d.log_folder() / kPeer).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(d.read(kPeer).value_or(""), local);
    EXPECT_EQ(d.kept(), op("h"));
    EXPECT_EQ(hub_text(d, kPeer), merge ? local + op("h") : op("x") + op("h"));
    EXPECT_EQ(d.state()[kPeer].local, sha256_hex(local));
    // In step now: a further round moves nothing.
    EXPECT_EQ(counts(d.round()), "up=0 down=0 files=1 retry=0");
  }
}

// Lines of `peer`'s edits of one field, stamped in order from `from` to `to` - 1.
std::string field_edits(const std::string& peer, int from, int to) {
  std::string text;
  for (int i = from; i < to; ++i) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "2026-01-01T00:%02d:%02d.%03dZ/0000/", i / 60000 % 60,
                  i / 1000 % 60, i % 1000);
    text += "{\"r\":\"s1\",\"f\":\"name\",\"v\":\"v" + std::to_string(i) + "\",\"t\":\"" +
            stamp + peer + "\"}\n";
  }
  return text;
}

std::size_t history_lines(const HubDevice& d) {
  std::size_t lines = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(d.log_folder() / "_history", ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    lines += std::count(text.begin(), text.end(), '\n');
  }
  return lines;
}

// A device whose only source of a peer is the hub: each new hub copy of the peer's log still
// holds the edits it superseded since the peer last compacted. Those the relayed log already
// moved to its history are not taken again, so neither the relayed log nor its history grows
// with every round the peer writes, whichever side compacts first, and a read still sees the
// peer's last edit.
TEST_F(MirrorRound, AHubOnlyDeviceTakesEachSupersededLineOnce) {
  struct Case {
    const char* what;
    bool peer_compacts;  // the peer's log keeps only its live line before each write
  };
  const std::vector<Case> cases = {{"the peer only appends", false},
                                   {"the peer compacts between writes", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HubDevice d(std::string("hub-only-history-") + std::to_string(&c - cases.data()));
    const std::string header = sync::log_header_line("apps.kvl.library", "peer-b") + "\n";
    std::string peer_log = header + field_edits("peer-b", 0, 300);
    hub_put(d, kPeer, peer_log);
    ASSERT_EQ(counts(d.round()), "up=0 down=1 files=1 retry=0");
    const std::size_t after_first = history_lines(d);
    for (int write = 0; write < 5; ++write) {
      if (c.peer_compacts) peer_log = header + field_edits("peer-b", 299 + write, 300 + write);
      peer_log += field_edits("peer-b", 300 + write, 301 + write);
      hub_put(d, kPeer, peer_log);
      ASSERT_TRUE(d.round());
    }
    EXPECT_LE(history_lines(d), after_first + 5);
    const std::string kept = d.kept();
    EXPECT_LE(std::count(kept.begin(), kept.end(), '\n'), 10);
    auto read = sync::read_dataset(d.device.context(d.root), d.ds);
    ASSERT_TRUE(read) << command_error_text(read.error());
    EXPECT_NE(read->records.find("\"v304\""), std::string::npos) << read->records;
  }
}

// A line stamped further ahead than any real clock is a bad line to every reader: the hub
// copy's line it would beat for its key is still taken, wherever the bad line lies here.
TEST_F(MirrorRound, ALineTooFarAheadBeatsNoHubLine) {
  const std::string bad =
      "{\"r\":\"s1\",\"f\":\"name\",\"v\":\"far\",\"t\":\"2200-01-01T00:00:00.000Z/0000/peer-b\"}\n";
  struct Case {
    const char* what;
    bool in_relayed_log;  // else in the peer's log a folder synchroniser brought here
  };
  const std::vector<Case> cases = {{"in the relayed log", true}, {"in the peer's log here", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HubDevice d(std::string("too-far-ahead-") + std::to_string(&c - cases.data()));
    const std::string header = sync::log_header_line("apps.kvl.library", "peer-b") + "\n";
    if (c.in_relayed_log) {
      d.write(sync::relayed_log_name(d.own.substr(0, d.own.size() - 6)),
              sync::log_header_line("apps.kvl.library", d.own.substr(0, d.own.size() - 6)) +
                  "\n" + bad);
    } else {
      d.write(kPeer, header + bad);
    }
    hub_put(d, kPeer, header + field_edits("peer-b", 0, 1));
    ASSERT_TRUE(d.round());
    auto read = sync::read_dataset(d.device.context(d.root), d.ds);
    ASSERT_TRUE(read) << command_error_text(read.error());
    EXPECT_NE(read->records.find("\"v0\""), std::string::npos) << read->records;
  }
}

// What the hub brought of a peer lies only in the relayed log: a relayed log deleted, cut to
// its header or put back to an older version (a folder synchroniser restoring it) makes the
// next round bring the peer's hub copy again, though the copy did not change.
TEST_F(MirrorRound, ARelayedLogThatLostTheHubsLinesTakesThemAgain) {
  struct Case {
    const char* what;
    std::function<void(const HubDevice&, const std::string& relayed, const std::string& text)> lose;
  };
  const std::vector<Case> cases = {
      {"deleted", [](const HubDevice& d, const std::string& relayed,
                     const std::string&) { fs::remove(d.log_folder() / relayed); }},
      {"cut to its header", [](const HubDevice& d, const std::string& relayed,
                               const std::string& text) {
         d.write(relayed, text.substr(0, text.find('\n') + 1));
       }},
      {"an older version", [](const HubDevice& d, const std::string& relayed,
                              const std::string& text) {
         d.write(relayed, text.substr(0, text.find('\n', text.find('\n') + 1) + 1));
       }},
      {"torn in its last line", [](const HubDevice& d, const std::string& relayed,
                                   const std::string& text) {
         d.write(relayed, text.substr(0, text.size() - 10));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HubDevice d(std::string("relayed-lost-") + std::to_string(&c - cases.data()));
    const std::string relayed = sync::relayed_log_name(d.own.substr(0, d.own.size() - 6));
    hub_put(d, kPeer, sync::log_header_line("apps.kvl.library", "peer-b") + "\n" +
                          field_edits("peer-b", 0, 1) + op("2026-01-01T00:00:00.002Z/0000/peer-b"));
    ASSERT_EQ(counts(d.round()), "up=0 down=1 files=1 retry=0");
    const std::string kept = d.kept();
    ASSERT_NE(kept, "");
    c.lose(d, relayed, d.read(relayed).value_or(""));
    EXPECT_EQ(counts(d.round()), "up=0 down=1 files=1 retry=0");
    const std::string again = d.kept();
    for (size_t start = 0, end; start < kept.size(); start = end + 1) {
      end = kept.find('\n', start);
      const std::string line = kept.substr(start, end - start + 1);
      EXPECT_NE(again.find(line), std::string::npos) << "lost: " << line;
    }
    // Whole again: the next round moves nothing.
    EXPECT_EQ(counts(d.round()), "up=0 down=0 files=1 retry=0");
  }
}

// The round that brings the hub's lines again leaves a mark of what it brought, whether or not
// the lost mark's line comes back with them: a relayed log lost a second time is noticed too.
TEST_F(MirrorRound, ARelayedLogLostTwiceTakesTheHubsLinesAgainEachTime) {
  auto edit = [](const std::string& record, const std::string& value, int second) {
    return "{\"r\":\"" + record + "\",\"f\":\"name\",\"v\":\"" + value +
           "\",\"t\":\"2026-01-01T00:00:0" + std::to_string(second) + ".000Z/0000/peer-b\"}\n";
  };
  const std::string header = sync::log_header_line("apps.kvl.library", "peer-b") + "\n";
  // The first copy's last line is the mark of what the first round brought.
  const std::string first = header + edit("s1", "a", 0) + edit("s2", "b", 1);
  struct Case {
    const char* what;
    std::string second;  // the hub copy once the peer wrote again
  };
  const std::vector<Case> cases = {
      {"the mark's line beaten by a later edit", first + edit("s2", "c", 2)},
      {"the mark's line gone with the peer's compaction", header + edit("s1", "a", 0) + edit("s2", "c", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HubDevice d(std::string("relayed-lost-twice-") + std::to_string(&c - cases.data()));
    const std::string relayed = sync::relayed_log_name(d.own.substr(0, d.own.size() - 6));
    hub_put(d, kPeer, first);
    ASSERT_EQ(counts(d.round()), "up=0 down=1 files=1 retry=0");
    hub_put(d, kPeer, c.second);
    for (int lost = 0; lost < 2; ++lost) {
      SCOPED_TRACE(lost);
      fs::remove(d.log_folder() / relayed);
      EXPECT_EQ(counts(d.round()), "up=0 down=1 files=1 retry=0");
      auto read = sync::read_dataset(d.device.context(d.root), d.ds);
      ASSERT_TRUE(read) << command_error_text(read.error());
      EXPECT_NE(read->records.find("\"a\""), std::string::npos) << read->records;
      EXPECT_NE(read->records.find("\"c\""), std::string::npos) << read->records;
    }
  }
}

// A hub copy read while its owner appended ends in a torn line. The torn line is no edit, and
// it must not stand for the whole line the next copy brings: the read then sees the edit.
TEST_F(MirrorRound, AHubCopysTornLastLineLeavesTheWholeLineToTheNextCopy) {
  const std::string header = sync::log_header_line("apps.kvl.library", "peer-b") + "\n";
  const std::string stamp = "\"t\":\"2026-01-01T00:00:01.000Z/0000/peer-b\"";
  struct Case {
    const char* what;
    std::string whole;
    std::size_t cut;  // bytes of the whole line the first copy holds
  };
  const std::string stamp_last = "{\"r\":\"s2\",\"f\":\"name\",\"v\":\"whole\"," + stamp + "}";
  const std::string stamp_first = "{\"r\":\"s2\"," + stamp + ",\"f\":\"name\",\"v\":\"whole\"}";
  const std::vector<Case> cases = {
      {"cut before the closing brace", stamp_last, stamp_last.size() - 1},
      {"the stamp before the value, cut inside the value", stamp_first,
       stamp_first.find("whole") + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HubDevice d(std::string("hub-torn-") + std::to_string(&c - cases.data()));
    const std::string first = header + field_edits("peer-b", 0, 1);
    hub_put(d, kPeer, first + c.whole.substr(0, c.cut));
    ASSERT_TRUE(d.round());
    hub_put(d, kPeer, first + c.whole + "\n");
    ASSERT_TRUE(d.round());
    auto read = sync::read_dataset(d.device.context(d.root), d.ds);
    ASSERT_TRUE(read) << command_error_text(read.error());
    EXPECT_NE(read->records.find("\"whole\""), std::string::npos) << read->records;
    EXPECT_EQ(read->bad, 0u);
  }
}

// A line is beaten by its own stamp, not by a stamp its value holds: an object value with a
// member "t" that names a beaten line leaves the line live, and the read sees it; such a line
// beaten itself is left out like any other.
TEST_F(MirrorRound, ALineIsBeatenByItsOwnStampNotByOneItsValueHolds) {
  const std::string header = sync::log_header_line("apps.kvl.library", "peer-b") + "\n";
  const std::string beaten = "2026-01-01T00:00:00.000Z/0000/peer-b";
  struct Case {
    const char* what;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"the value's member before the stamp",
       "{\"r\":\"s2\",\"f\":\"meta\",\"v\":{\"t\":\"" + beaten +
           "\"},\"t\":\"2026-01-01T00:00:02.000Z/0000/peer-b\"}\n"},
      {"a nested value's member",
       "{\"r\":\"s2\",\"f\":\"meta\",\"v\":[{\"x\":{\"t\":\"" + beaten +
           "\"}}],\"t\":\"2026-01-01T00:00:02.000Z/0000/peer-b\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HubDevice d(std::string("value-stamp-") + std::to_string(&c - cases.data()));
    hub_put(d, kPeer, header + field_edits("peer-b", 0, 2) + c.line);
    ASSERT_TRUE(d.round());
    auto read = sync::read_dataset(d.device.context(d.root), d.ds);
    ASSERT_TRUE(read) << command_error_text(read.error());
    EXPECT_NE(read->records.find("\"meta\""), std::string::npos) << read->records;
    EXPECT_NE(read->records.find("\"v1\""), std::string::npos) << read->records;
  }
  HubDevice d("value-stamp-beaten");
  const std::string superseded =
      "{\"r\":\"s3\",\"f\":\"meta\",\"v\":{\"t\":\"x\"},\"t\":\"2026-01-01T00:00:03.000Z/0000/peer-b\"}\n";
  hub_put(d, kPeer, header + superseded +
                        "{\"r\":\"s3\",\"f\":\"meta\",\"v\":1,\"t\":\"2026-01-01T00:00:04.000Z/0000/peer-b\"}\n");
  ASSERT_TRUE(d.round());
  EXPECT_EQ(d.kept().find(superseded), std::string::npos) << d.kept();
}

// A hub line whose value holds a member "t" naming another device's stamp does not stand for
// that device's real line: both land in the relayed log, whichever log the round takes first,
// and the reader sees both records.
TEST_F(MirrorRound, AValuesMemberNamingAnotherDevicesStampHidesNoLine) {
  const std::string real_stamp = "2026-01-01T00:00:01.000Z/0000/peer-c";
  const std::string real =
      "{\"r\":\"c1\",\"f\":\"name\",\"v\":\"real\",\"t\":\"" + real_stamp + "\"}\n";
  const std::string holder = "{\"r\":\"b1\",\"f\":\"meta\",\"v\":{\"t\":\"" + real_stamp +
                             "\"},\"t\":\"2026-01-01T00:00:02.000Z/0000/peer-b\"}\n";
  struct Case {
    const char* what;
    std::string holder_log;  // the hub log holding the line with the value
  };
  // Logs are taken in byte order of their names: the holder's before the real one, and after.
  const std::vector<Case> cases = {{"the holder first", "peer-b.jsonl"},
                                   {"the holder last", "peer-d.jsonl"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HubDevice d(std::string("value-names-other-") + std::to_string(&c - cases.data()));
    hub_put(d, c.holder_log, sync::log_header_line("kvl.library", "peer-b") + "\n" + holder);
    hub_put(d, "peer-c.jsonl", sync::log_header_line("kvl.library", "peer-c") + "\n" + real);
    ASSERT_TRUE(d.round());
    EXPECT_NE(d.kept().find(real), std::string::npos) << d.kept();
    auto read = sync::read_dataset(d.device.context(d.root), d.ds);
    ASSERT_TRUE(read) << command_error_text(read.error());
    EXPECT_NE(read->records.find("\"real\""), std::string::npos) << read->records;
    EXPECT_NE(read->records.find("\"meta\""), std::string::npos) << read->records;
  }
}

// A folder on the hub under a log's name takes no upload: the log is named and stays here
// whole, the other logs still sync, and it goes up once the folder is moved away.
TEST_F(MirrorRound, AHubFolderUnderALogsNameIsSkippedAndNamed) {
  const std::string good = "zz-good.jsonl";
  struct Case {
    const char* what;
    bool own;  // the own log's name, else a peer's log a folder synchroniser brought here
  };
  const std::vector<Case> cases = {{"the own log", true}, {"a peer's log here", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HubDevice d(std::string("hub-folder-") + std::to_string(&c - cases.data()));
    const std::string name = c.own ? d.own : kPeer;
    d.write(name, op("mine"));
    const std::string before = d.read(name).value_or("");
    ASSERT_NE(before, "");
    hub_put(d, name + "/inner.txt", "not a log\n");
    hub_put(d, good, op("g"));
    auto r = d.round();
    ASSERT_TRUE(r) << command_error_text(r.error());
    ASSERT_EQ(r->skipped.size(), 1u);
    EXPECT_TRUE(r->skipped[0].starts_with(name + " ")) << r->skipped[0];
    EXPECT_NE(d.kept().find(op("g")), std::string::npos);
    EXPECT_EQ(d.read(name), before);
    EXPECT_EQ(hub.file("o/r", "main", d.hub_folder() + "/" + name), std::nullopt);
    hub.remove("o/r", "main", d.hub_folder() + "/" + name + "/inner.txt");
    auto moved = d.round();
    ASSERT_TRUE(moved) << command_error_text(moved.error());
    EXPECT_EQ(skipped_names(moved), "");
    EXPECT_EQ(hub.file("o/r", "main", d.hub_folder() + "/" + name), before);
  }
}

TEST_F(MirrorRound, TheCommandAnswersCountsOrThePageText) {
  testing::test_data_dir();
  NullHost host;
  Dispatcher dispatcher(host);
  register_github_commands(dispatcher);
  fs::path root = testing::make_temp_dir("cmd-root");
  json args = {{"root", root.string()}, {"ds", "apps/kvl/library"}, {"owner", "o"},
               {"repo", "r"},           {"branch", ""},               {"dir", ""}};
  Answer ok = start_command(dispatcher, "tavsync_gh", args).get();
  EXPECT_EQ(ok.body, R"({"up":0,"down":0,"files":0,"retry":0})");
  args["ds"] = "bad ds";
  Answer bad = start_command(dispatcher, "tavsync_gh", args).get();
  EXPECT_EQ(bad.kind, Answer::Kind::Error);
  EXPECT_EQ(bad.body, "bad dataset: bad ds");
  set_secret_backend(make_memory_secret_backend());
  args["ds"] = "apps/kvl/library";
  Answer missing = start_command(dispatcher, "tavsync_gh", args).get();
  EXPECT_EQ(missing.body, "GitHub 토큰이 없습니다 — 설정 ▸ 동기화에서 저장하세요");
}

}  // namespace
}  // namespace kvl::ghsync
