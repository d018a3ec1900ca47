#include <gtest/gtest.h>

#include "lib/secret_store.h"
#include "relay/apply.h"
#include "relay/session.h"
#include "relay_support.h"
#include "sync/sync_fixtures.h"

namespace kvl::relay {
namespace {

class RelaySessionTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  kvl::testing::TestDevice device{dir.path() / "data"};
  std::string root = (dir.path() / "root").string();

  Result<RelaySession> open(std::string_view ds, std::string_view url) {
    return open_relay_session(device.env, root, ds, url);
  }
};

TEST_F(RelaySessionTest, AddressesAreTrimmedOfBlanksAndTrailingSlashesAndMustBeHttp) {
  const std::string bad(kBadRelayAddressText);
  struct Case {
    std::string url;
    std::string base_or_error;
  } cases[] = {
      {"  http://h///", "http://h"},
      {"\u3000https://relay.example/base/\t", "https://relay.example/base"},
      {"http://h", "http://h"},
      {"http://", bad},
      {"HTTPS://h", bad},
      {"", bad},
      {"  / ", bad},
      {"ftp://h", bad},
      {"relay.example", bad},
  };
  for (const auto& c : cases) {
    auto session = open("apps/kvl/library", c.url);
    if (session.ok()) {
      EXPECT_EQ(session->base_url, c.base_or_error) << c.url;
    } else {
      EXPECT_EQ(session.error().message, c.base_or_error) << c.url;
    }
  }
  EXPECT_EQ(open("apps/kvl/library", "  http://h///")->state_path,
            open("apps/kvl/library", "http://h")->state_path);
}

TEST_F(RelaySessionTest, TheRootIsCheckedFirstThenTheDatasetThenTheAddress) {
  auto bad_ds = open("Apps/kvl", "ftp://h");
  ASSERT_FALSE(bad_ds.ok());
  EXPECT_EQ(bad_ds.error().message, "bad dataset: Apps/kvl");
  root = "relative/root";
  auto bad_root = open("Apps/kvl", "ftp://h");
  ASSERT_FALSE(bad_root.ok());
  EXPECT_EQ(bad_root.error().message, "절대 경로(또는 ~/…)를 입력하세요");
  // Nothing is created before the checks pass.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));
}

TEST_F(RelaySessionTest, NamesTheDatasetsFoldersAndOneStateFilePerAddressDatasetAndRoot) {
  struct Case {
    std::string ds;
    std::string dotted;
  } cases[] = {{"apps/kvl/library", "kvl.library"}, {"apps", "apps"}, {"kvl/library", "kvl.library"}};
  for (const auto& c : cases) {
    auto session = open(c.ds, "http://h");
    ASSERT_TRUE(session.ok()) << session.error().message;
    EXPECT_EQ(session->dotted_ds, c.dotted);
    EXPECT_EQ(session->log_dir, std::filesystem::path(root) / c.ds / "log");
    EXPECT_EQ(session->state_path,
              dir.path() / "data" / relay_state_file_name("http://h", c.ds, root));
  }
  auto first = open("apps/kvl/library", "http://h");
  const std::string first_root = root;
  // The same folder spelled otherwise keeps its state; another folder has its own.
  for (std::string same : {first_root + "/", first_root + "/.", first_root + "/../root"}) {
    root = same;
    EXPECT_EQ(open("apps/kvl/library", "http://h")->state_path, first->state_path) << same;
  }
  std::filesystem::create_directories(first_root);
  std::filesystem::create_symlink(first_root, dir.path() / "link");
  root = (dir.path() / "link").string();
  EXPECT_EQ(open("apps/kvl/library", "http://h")->state_path, first->state_path);
  root = (dir.path() / "elsewhere").string();
  auto second = open("apps/kvl/library", "http://h");
  EXPECT_NE(first->state_path, second->state_path);
  EXPECT_NE(first->log_dir, second->log_dir);
  // One device identity, created on first use and kept.
  EXPECT_EQ(first->device_id, second->device_id);
  EXPECT_TRUE(first->device_id.starts_with("test-host-"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "tavro-device.json"));
}

// A state file of the name one address and dataset had for every root: the first root opened
// takes it over, with the acks of earlier ids beside it, and other roots start afresh.
TEST_F(RelaySessionTest, TheFirstRootOpenedTakesOverTheStateFileAllRootsShared) {
  const auto data = dir.path() / "data";
  std::filesystem::create_directories(data);
  const auto shared = data / shared_relay_state_file_name("http://h", "apps/kvl/library");
  save_relay_state(shared, {"e", "", 7});
  testing::write_file(shared.native() + ".previous", R"({"old-1":{"epoch":"e","acked":""}})");
  // The last relayed line the cursor counts as applied; the root's relayed log no longer has it.
  const std::string applied = testing::stamp(7, "dev-b");
  testing::write_file(shared.native() + ".relayed", applied);

  auto first = open("apps/kvl/library", "http://h");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(load_relay_state(first->state_path), (RelayState{"e", "", 7}));
  EXPECT_EQ(testing::read_file(first->state_path.native() + ".previous"),
            R"({"old-1":{"epoch":"e","acked":""}})");
  // The cursor is judged against the lines it counts: lost, the next pull starts over.
  EXPECT_EQ(lost_relayed_mark(*first), applied);
  EXPECT_FALSE(std::filesystem::exists(shared));
  EXPECT_FALSE(std::filesystem::exists(shared.native() + ".relayed"));
  root = (dir.path() / "elsewhere").string();
  auto second = open("apps/kvl/library", "http://h");
  EXPECT_EQ(load_relay_state(second->state_path), RelayState{});

  // A root that has a state of its own keeps it.
  save_relay_state(shared, {"f", "", 9});
  root = (dir.path() / "root").string();
  EXPECT_EQ(load_relay_state(open("apps/kvl/library", "http://h")->state_path),
            (RelayState{"e", "", 7}));
}

TEST_F(RelaySessionTest, TheTokenIsTheStoredRelaySecretOrNothing) {
  set_secret_backend(make_memory_secret_backend());
  EXPECT_EQ(open("apps", "http://h")->relay_token, "");
  ASSERT_TRUE(save_secret("relay", "  tok  ").ok());
  EXPECT_EQ(open("apps", "http://h")->relay_token, "tok");
  ASSERT_TRUE(delete_secret("relay").ok());
  EXPECT_EQ(open("apps", "http://h")->relay_token, "");
}

}  // namespace
}  // namespace kvl::relay
