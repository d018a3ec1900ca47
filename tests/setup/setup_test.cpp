// The setup step's one-time carry-over from the sibling application, over temporary folders.
#include "lib/setup.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "lib/data_dir.h"

namespace fs = std::filesystem;

namespace {

// Creates missing parent folders first, so arrange steps can write deep into a tree that does not
// exist yet.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Root reads every file regardless of its mode; for the duration of a case this thread gives
// up that power so a mode of 000 really makes a file unreadable.
class WithoutFileOverride {
 public:
  // Reads this thread's capabilities, clears the two file-access overrides from the effective set
  // and records whether that took hold. If capget fails, nothing changes and the case runs with
  // whatever rights it already has.
  WithoutFileOverride() {
    header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // Both capability numbers are below 32, so they sit in the first of the two 32-bit data words.
    const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    reduced[0].effective &= ~mask;
    dropped_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  // Writes the saved sets back only when the drop succeeded.
  ~WithoutFileOverride() {
    if (dropped_) syscall(SYS_capset, &header_, saved_);
  }
  WithoutFileOverride(const WithoutFileOverride&) = delete;
  WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

// A temporary user data folder with the program's folder and the sibling's side by side.
class TempTree {
 public:
  TempTree() {
    std::string pattern = (fs::temp_directory_path() / "kvl-setup-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  // Gives both folders full owner rights before removal, because a case may leave one at mode 000,
  // which remove_all could not descend into. Errors go into ec rather than being thrown, since
  // either folder may not exist.
  ~TempTree() {
    std::error_code ec;
    fs::permissions(sibling(), fs::perms::owner_all, ec);
    fs::permissions(data(), fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  fs::path data() const { return root_ / kvl::k_app_identifier; }
  fs::path sibling() const { return root_ / kvl::k_sibling_identifier; }

 private:
  fs::path root_;
};

// What a folder holds, one level deep: file name -> content, or "<dir>" for a folder.
std::map<std::string, std::string> listing(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Links are checked first because is_directory follows a link and would list a link to a
    // folder as <dir>. A link shows as <link>, never as its target's content.
    if (entry.is_symlink()) {
      out[name] = "<link>";
    } else if (entry.is_directory()) {
      out[name] = "<dir>";
    } else {
      out[name] = read_file(entry.path());
    }
  }
  return out;
}

// Each case arranges the tree, then states the exact listing of the data folder after preparation.
struct CarryOverCase {
  const char* name;
  std::function<void(const TempTree&)> arrange;
  std::map<std::string, std::string> expected;  // the data folder afterwards
};

void PrintTo(const CarryOverCase& c, std::ostream* os) {
  *os << c.name;
}

class CarryOver : public testing::TestWithParam<CarryOverCase> {};

// prepare_data_folder runs with file overrides dropped, so mode 000 entries behave as for an
// ordinary user. The scope closes before the checks, so listing the result has full rights again.
TEST_P(CarryOver, LeavesTheDataFolderAsExpected) {
  TempTree tree;
  GetParam().arrange(tree);
  {
    WithoutFileOverride unprivileged;
    kvl::prepare_data_folder(tree.data());
  }
  ASSERT_TRUE(fs::is_directory(tree.data()));
  EXPECT_EQ(listing(tree.data()), GetParam().expected);
}

// The last argument names each instance after its case, so case names must keep to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Setup, CarryOver,
    testing::Values(
        CarryOverCase{"first_start_copies_files_but_not_subfolders",
                      [](const TempTree& t) {
                        write_file(t.sibling() / "settings.json", R"({"theme":"dark"})");
                        write_file(t.sibling() / "library.jsonl", "line\n");
                        // A file inside a subfolder of the sibling must not arrive.
                        write_file(t.sibling() / "backups" / "old.jsonl", "old\n");
                      },
                      {{"settings.json", R"({"theme":"dark"})"}, {"library.jsonl", "line\n"}}},
        CarryOverCase{"empty_data_folder_is_filled",
                      [](const TempTree& t) {
                        fs::create_directories(t.data());
                        write_file(t.sibling() / "settings.json", "{}");
                      },
                      {{"settings.json", "{}"}}},
        CarryOverCase{"data_folder_with_a_file_is_left_alone",
                      [](const TempTree& t) {
                        // A file already in the data folder stops the carry-over entirely: the
                        // sibling's queue.json does not replace it, and settings.json does not
                        // join it.
                        write_file(t.data() / "queue.json", "[]");
                        write_file(t.sibling() / "settings.json", "{}");
                        write_file(t.sibling() / "queue.json", "[1]");
                      },
                      {{"queue.json", "[]"}}},
        CarryOverCase{"data_folder_with_an_empty_folder_is_left_alone",
                      [](const TempTree& t) {
                        // An empty subfolder is enough for the data folder to count as in use.
                        fs::create_directories(t.data() / "empty");
                        write_file(t.sibling() / "settings.json", "{}");
                      },
                      {{"empty", "<dir>"}}},
        CarryOverCase{"no_sibling_folder_creates_an_empty_data_folder", [](const TempTree&) {}, {}},
        CarryOverCase{"sibling_that_is_a_file_is_ignored",
                      [](const TempTree& t) { write_file(t.sibling(), "not a folder"); },
                      {}},
        CarryOverCase{
            "link_to_file_copied_as_plain_file_link_to_folder_skipped",
            [](const TempTree& t) {
              write_file(t.root() / "elsewhere" / "real.json", "target");
              fs::create_directories(t.sibling());
              // The link to a file arrives as a plain file holding the target's text, while the
              // link to a folder is skipped.
              fs::create_symlink(t.root() / "elsewhere" / "real.json", t.sibling() / "linked.json");
              fs::create_directory_symlink(t.root() / "elsewhere", t.sibling() / "linked-dir");
            },
            {{"linked.json", "target"}}},
        CarryOverCase{"unreadable_entries_are_skipped_and_the_rest_copied",
                      [](const TempTree& t) {
                        write_file(t.sibling() / "a.json", "a");
                        write_file(t.sibling() / "locked.json", "secret");
                        // Mode 000 makes this file unreadable once overrides are dropped. Along
                        // with the dangling link and the pipe it must be skipped, while a.json and
                        // z.json still arrive.
                        fs::permissions(t.sibling() / "locked.json", fs::perms::none);
                        fs::create_symlink(t.root() / "missing", t.sibling() / "dangling.json");
                        // Opening a pipe for reading would hang the start.
                        mkfifo((t.sibling() / "pipe.json").c_str(), 0600);
                        write_file(t.sibling() / "z.json", "z");
                      },
                      {{"a.json", "a"}, {"z.json", "z"}}}),
    [](const testing::TestParamInfo<CarryOverCase>& info) { return info.param.name; });

// needs_carry_over answers yes only when the data folder is absent. A folder it cannot list, a
// file in its place, or a path below a file all answer no, so setup never copies into something it
// cannot see.
TEST(CarryOverDecision, ListingFailuresOtherThanMissingSkipTheCarryOver) {
  TempTree tree;
  write_file(tree.sibling() / "settings.json", "{}");

  fs::create_directories(tree.data());
  fs::permissions(tree.data(), fs::perms::none);
  {
    WithoutFileOverride unprivileged;
    EXPECT_FALSE(kvl::needs_carry_over(tree.data())) << "unlistable folder";
  }
  // Rights are restored and the folder removed so that the same path can be taken by a plain file
  // next.
  fs::permissions(tree.data(), fs::perms::owner_all);
  fs::remove(tree.data());

  write_file(tree.data(), "a file where the folder should be");
  EXPECT_FALSE(kvl::needs_carry_over(tree.data())) << "not a folder";
  EXPECT_FALSE(kvl::needs_carry_over(tree.data() / "below-a-file")) << "parent is a file";

  EXPECT_TRUE(kvl::needs_carry_over(tree.root() / "absent"));
}

// Given a user data folder, run_setup returns the data folder inside it, publishes that folder for
// data_dir() and carries the sibling's file over.
TEST(RunSetup, PublishesTheDataFolderUnderTheUserDataFolder) {
  TempTree tree;
  write_file(tree.sibling() / "settings.json", "{}");
  auto folder = kvl::run_setup(tree.root());
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  EXPECT_EQ(*folder, tree.data());
  auto published = kvl::data_dir();
  ASSERT_TRUE(published.ok());
  EXPECT_EQ(*published, tree.data());
  EXPECT_EQ(read_file(tree.data() / "settings.json"), "{}");
}

TEST(RunSetup, FailsWithoutAUserDataFolder) {
  // Another test of this binary may have published a folder already: a failed setup must leave
  // whatever was there, and publish nothing of its own.
  auto before = kvl::data_dir();
  auto folder = kvl::run_setup(std::nullopt);
  ASSERT_FALSE(folder.ok());
  EXPECT_FALSE(folder.error().message.empty());
  auto after = kvl::data_dir();
  ASSERT_EQ(after.ok(), before.ok());
  if (before.ok()) {
    EXPECT_EQ(*after, *before);
  }
}

}  // namespace
