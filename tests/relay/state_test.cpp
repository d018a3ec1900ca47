/*
 * Checks how a relay state (epoch, acked stamp, cursor and a reset count) becomes compact JSON, is
 * parsed back, loaded, saved and named. Parsing is strict: text that is not one object with the
 * three members of the right types yields the default state instead of an error.
 * update_relay_state must keep every read-modify-write when processes share a data folder. File
 * names hash the address, dataset and root, so different spellings of one root give one name.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "relay/session.h"
#include "relay_support.h"

namespace kvl::relay {
namespace {

TEST(RelayState, IsWrittenCompactlyInMemberOrderAndReadsBackUnchanged) {
  EXPECT_EQ(relay_state_text({"e1", "2024-05-01T09:30:00.000Z/0000/a", -42}),
            R"({"epoch":"e1","acked":"2024-05-01T09:30:00.000Z/0000/a","cursor":-42})");
  // The edge cases are the default state, an epoch needing JSON escapes with the most negative
  // cursor, and a non-ASCII epoch with the largest cursor.
  RelayState cases[] = {
      {},
      {"e\"1\"\nline break\\", "2024-05-01T09:30:00.000Z/0000/a", INT64_MIN},
      {"에포크", "", INT64_MAX},
  };
  testing::TempDir dir;
  // The data folder does not exist yet, so the first save must create it for the round trip to
  // hold.
  auto path = dir.path() / "data" / "relay-0123456789ab.json";
  for (const auto& state : cases) {
    save_relay_state(path, state);
    EXPECT_EQ(load_relay_state(path), state) << relay_state_text(state);
  }
  // After the loop the file holds only the last state, byte for byte as relay_state_text writes
  // it.
  EXPECT_EQ(testing::read_file(path), relay_state_text(cases[2]));
}

TEST(RelayState, AnythingButExactlyTheThreeMembersGivesTheInitialState) {
  const RelayState initial;
  struct Case {
    std::string text;
    RelayState state;
  } cases[] = {
      {R"({"epoch":"e","acked":"2024-05-01T09:30:00.000Z/0000/a","cursor":5})",
       {"e", "2024-05-01T09:30:00.000Z/0000/a", 5}},
      {R"( {"cursor":5,"acked":"","epoch":"e","more":[1]} )", {"e", "", 5}},
      // An acked no own stamp can pass: not a stamp, out of range, the reserved year.
      {R"({"epoch":"e","acked":"a","cursor":5})", initial},
      {R"({"epoch":"e","acked":"2024-05-01T09:30:00.000Z/0000/","cursor":5})", initial},
      {R"({"epoch":"e","acked":"9998-13-01T00:00:00.000Z/0000/a","cursor":5})", initial},
      {R"({"epoch":"e","acked":"9999-12-31T23:59:59.999Z/9999/a","cursor":5})", initial},
      {R"({"epoch":"e","acked":""})", initial},
      {R"({"epoch":"e","acked":"","cursor":2.5})", initial},
      {R"({"epoch":"e","acked":"","cursor":"5"})", initial},
      {R"({"epoch":"e","acked":"","cursor":1e3})", initial},
      {R"({"epoch":"e","acked":"","cursor":9223372036854775808})", initial},
      {R"({"epoch":"e","acked":"","cursor":5,"cursor":6})", initial},
      {R"({"epoch":"e","epoch":"e","acked":"","cursor":5})", initial},
      {R"({"epoch":1,"acked":"","cursor":5})", initial},
      {R"({"epoch":"e","acked":null,"cursor":5})", initial},
      {R"({"epoch":"e","acked":"","cursor":5}x)", initial},
      {R"([])", initial},
      {"", initial},
  };
  // Member order, surrounding blanks and an unknown member do not matter; a duplicate member, a
  // non-integer or out-of-range cursor, trailing text or a non-object all give the initial state.
  for (const auto& c : cases) EXPECT_EQ(parse_relay_state(c.text), c.state) << c.text;

  testing::TempDir dir;
  EXPECT_EQ(load_relay_state(dir.path() / "missing.json"), initial);
  // A byte that is not valid UTF-8 inside a string makes the whole file read as the initial state.
  testing::write_file(dir.path() / "latin1.json", "{\"epoch\":\"\xe9\",\"acked\":\"\",\"cursor\":1}");
  EXPECT_EQ(load_relay_state(dir.path() / "latin1.json"), initial);
}

// A reset is counted in the file once there was one; a count that is not one reads as none.
TEST(RelayState, ResetsAreCountedInTheFileOnceThereWasOne) {
  RelayState state{"e", "", 7};
  // A reset zeroes the cursor and counts itself; while the count is zero the member is left out,
  // as the first test's text shows.
  reset_relay_cursor(state);
  EXPECT_EQ(state, (RelayState{"e", "", 0, 1}));
  EXPECT_EQ(relay_state_text(state), R"({"epoch":"e","acked":"","cursor":0,"resets":1})");
  EXPECT_EQ(parse_relay_state(relay_state_text(state)), state);
  // A negative or non-integer count reads as zero while the other members are kept.
  EXPECT_EQ(parse_relay_state(R"({"epoch":"e","acked":"","cursor":3,"resets":-2})"),
            (RelayState{"e", "", 3}));
  EXPECT_EQ(parse_relay_state(R"({"epoch":"e","acked":"","cursor":3,"resets":"2"})"),
            (RelayState{"e", "", 3}));
}

// Two processes of one data folder (a second program, the harness) updating one state file
// lose no update of each other's.
TEST(RelayState, UpdatesFromTwoProcessesOnOneDataFolderLoseNothing) {
  testing::TempDir dir;
  const auto path = dir.path() / "data" / "relay-0123456789ab.json";
  save_relay_state(path, {"e", "", 0});
  constexpr int kEach = 200;
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    // Each child makes 200 increments through update_relay_state; _exit skips the test framework's
    // exit handlers in the child.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i) {
        update_relay_state(path, [](RelayState& s) {
          ++s.cursor;
          return true;
        });
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The total reaches 400 only if no child's save overwrote an increment saved by the other.
  EXPECT_EQ(load_relay_state(path).cursor, 2 * kEach);
}

TEST(RelayState, AFailedSaveKeepsTheOldFileAndIsNotReported) {
  testing::TempDir dir;
  auto path = dir.path() / "relay-x.json";
  save_relay_state(path, {"e", "", 1});
  // A folder where the temporary file would go cannot be written.
  testing::write_file(dir.path() / "blocker", "");
  // The parent is a regular file, so this save fails without anything to report, and the other
  // state file must be left untouched.
  save_relay_state(dir.path() / "blocker" / "relay-y.json", {"e", "", 2});
  EXPECT_EQ(load_relay_state(path), (RelayState{"e", "", 1}));
}

TEST(RelayState, FileNamesHashTheAddressDatasetAndRootIntoTwelveHexDigits) {
  const std::filesystem::path root = "/nowhere/sync";
  std::string name = relay_state_file_name("http://relay.local", "apps/kvl/library", root);
  // "relay-.json" has 11 characters, so the full name is 23 long.
  ASSERT_EQ(name.size(), std::string("relay-.json").size() + 12);
  EXPECT_TRUE(name.starts_with("relay-") && name.ends_with(".json"));
  EXPECT_NE(name, relay_state_file_name("http://relay.local", "apps/kvl/other", root));
  EXPECT_NE(name, relay_state_file_name("https://relay.local", "apps/kvl/library", root));
  EXPECT_NE(name, relay_state_file_name("http://relay.local", "apps/kvl/library", "/nowhere/other"));
  // A trailing slash or a "." segment in the root does not change the name, so the root is
  // normalised before it is hashed.
  EXPECT_EQ(name, relay_state_file_name("http://relay.local", "apps/kvl/library", "/nowhere/sync/"));
  EXPECT_EQ(name, relay_state_file_name("http://relay.local", "apps/kvl/library", "/nowhere/./sync"));
  // The name the state had for every root, which a root takes over.
  EXPECT_EQ(shared_relay_state_file_name("http://h", "ds"), "relay-0b0c2fee34c8.json");
  EXPECT_NE(shared_relay_state_file_name("http://relay.local", "apps/kvl/library"), name);
}

}  // namespace
}  // namespace kvl::relay
