/*
 * Checks the path rules behind a sync context. resolve_sync_root turns the text a user typed into
 * a sync root, and open_sync_context joins that root with a device's data and profile folders.
 * parse_dataset accepts or refuses a dataset name and derives its dotted form. list_log_files and
 * the signature functions look at a dataset's log folder. A signature is a text of each log file's
 * name, size and modification time, and it changes when a log is added or grows.
 */
#include "tavro-sync/context.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "lib/atomic_file.h"
#include "store/test_data_dir.h"
#include "sync/dataset_fixtures.h"
#include "sync/sync_fixtures.h"

namespace kvl::sync {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

TEST(SyncRoot, ResolvesTheTextsUsersType) {
  const fs::path data = "/data/kvl";
  const fs::path home = "/home/u";
  const std::string not_absolute(kRootNotAbsoluteText);
  struct Case {
    std::string text;
    std::string want;  // the path, or the error text
    bool ok;
  };
  // Blank text, including non-ASCII spaces, falls back to the data folder's tavro-data; other text
  // is trimmed of such spaces. A leading "~" is replaced only when nothing or "/" follows it, and
  // any further slashes are kept. "~Sync", backslash and drive-letter forms and relative paths are
  // refused as not absolute, and a NUL byte gets its own message.
  const std::vector<Case> cases = {
      {"", "/data/kvl/tavro-data", true},
      {"  ", "/data/kvl/tavro-data", true},
      {"\t\xE3\x80\x80", "/data/kvl/tavro-data", true},  // ideographic space is blank too
      {" /abs ", "/abs", true},
      {"\xC2\xA0/abs/x\xE2\x80\x83", "/abs/x", true},
      {"~", "/home/u/", true},
      {" ~ ", "/home/u/", true},
      {"~/Sync/lib", "/home/u/Sync/lib", true},
      {"~/", "/home/u/", true},
      {"~//Sync", "/home/u//Sync", true},  // stays under the profile folder
      {"~Sync", not_absolute, false},
      {"~\\Sync", not_absolute, false},
      {"Sync", not_absolute, false},
      {"\\Sync", not_absolute, false},
      {"C:\\x", not_absolute, false},
      {"./x", not_absolute, false},
      {std::string("/a\0b", 4), std::string(kNulInPathText), false},
  };
  for (const auto& c : cases) {
    auto root = resolve_sync_root(data, home, c.text);
    // This is an ASSERT, so a case with the wrong outcome stops before its value or error is read.
    ASSERT_EQ(root.ok(), c.ok) << "'" << c.text << "'";
    if (c.ok) {
      EXPECT_EQ(root->native(), c.want) << "'" << c.text << "'";
    } else {
      EXPECT_EQ(root.error().message, c.want) << "'" << c.text << "'";
    }
  }
}

// With no profile folder, only texts starting with "~" fail, all with kHomeUnknownText; blank and
// absolute texts resolve as before.
TEST(SyncRoot, WithoutAProfileFolderOnlyTheTildeFormsFail) {
  const fs::path data = "/data/kvl";
  for (std::string text : {"~", "~/x", " ~/x/y "}) {
    auto root = resolve_sync_root(data, std::nullopt, text);
    ASSERT_FALSE(root.ok()) << text;
    EXPECT_EQ(root.error().message, kHomeUnknownText);
  }
  EXPECT_EQ(resolve_sync_root(data, std::nullopt, "").value(), "/data/kvl/tavro-data");
  EXPECT_EQ(resolve_sync_root(data, std::nullopt, "/abs").value(), "/abs");
  // A profile folder already ending in "/" gets no second one.
  EXPECT_EQ(resolve_sync_root(data, fs::path("/home/u/"), "~").value().native(), "/home/u/");
}

// The context takes the data folder from the device, resolves "~/lib" against the device's profile
// folder and points back at the device's env.
TEST(SyncContextOpen, TakesTheDevicesFoldersAndFailsBeforeTheDataFolderIsSet) {
  kvl::testing::TestDevice device(kvl::testing::make_temp_dir("ctx"));
  device.profile = "/home/p";
  auto context = open_sync_context(device.env, "~/lib");
  ASSERT_TRUE(context.ok()) << context.error().message;
  EXPECT_EQ(context->data_dir, device.data);
  EXPECT_EQ(context->root, "/home/p/lib");
  EXPECT_EQ(context->device, &device.env);
  EXPECT_FALSE(fs::exists(context->root));  // nothing made on disk

  // Whatever error data_dir gives, the context reports kDataDirUnsetText.
  device.env.data_dir = []() -> Result<fs::path> { return CommandError::other("unset"); };
  auto unset = open_sync_context(device.env, "/abs");
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error().message, kDataDirUnsetText);
}

TEST(Dataset, NamesAndTheirDottedForms) {
  struct Case {
    std::string name;
    std::string dotted;  // empty: refused
  };
  // Accepted names join their segments with dots and drop a leading "apps" segment when more
  // segments follow. So "apps/x" becomes "x" and "apps/apps" becomes "apps", yet "apps" alone and
  // "a/apps" keep it. Empty segments, uppercase, dots, underscores, "..", spaces, non-ASCII bytes
  // and NUL are refused.
  const std::vector<Case> cases = {
      {"apps/kvl/library", "kvl.library"},
      {"apps", "apps"},
      {"kvl/library", "kvl.library"},
      {"a/apps", "a.apps"},
      {"apps/x", "x"},
      {"apps/apps", "apps"},
      {"0-9/a-z", "0-9.a-z"},
      {"-", "-"},
      {"", ""},
      {"apps/", ""},
      {"/apps", ""},
      {"apps//kvl", ""},
      {"Apps/kvl", ""},
      {"apps/kvl.lib", ""},
      {"apps/kvl_lib", ""},
      {"apps/..", ""},
      {"apps/kvl lib", ""},
      {"apps/k\xC3\xA9", ""},
      {std::string("apps/k\0", 7), ""},
  };
  for (const auto& c : cases) {
    auto dataset = parse_dataset("/root", c.name);
    if (c.dotted.empty()) {
      ASSERT_FALSE(dataset.ok()) << c.name;
      // A refused name is quoted whole in the error.
      EXPECT_EQ(dataset.error().message, "bad dataset: " + c.name);
      continue;
    }
    ASSERT_TRUE(dataset.ok()) << c.name;
    EXPECT_EQ(dataset->dotted, c.dotted) << c.name;
    // The dataset folder is the root joined with the name, and log_folder adds "log".
    EXPECT_EQ(dataset->folder, fs::path("/root") / c.name);
  }
  EXPECT_EQ(parse_dataset("/root", "apps/kvl/library")->log_folder(),
            "/root/apps/kvl/library/log");
}

TEST(LogListing, KeepsOnlyPlainLogFilesInByteOrder) {
  const fs::path log = kvl::testing::make_temp_dir("list") / "log";
  // Only regular files named exactly "<name>.jsonl" count, and case matters. Names starting with
  // "_" or "." are skipped. Temporary names, a folder, and links to a file, to a folder or to
  // nothing are all left out.
  for (std::string name : {"b.jsonl", "A.jsonl", "_x.jsonl", ".x.jsonl", "c.JSONL", "d.json",
                           ".jsonl", "a.jsonl.tmp", "a.jsonl.123.4.tmp", "ab.jsonl"}) {
    write_file(log / name, "{}\n");
  }
  fs::create_directories(log / "e.jsonl");
  fs::create_directories(log / "_history");
  fs::create_symlink(log / "b.jsonl", log / "x.jsonl");
  fs::create_symlink(log / "e.jsonl", log / "dirlink.jsonl");
  fs::create_symlink(log / "gone", log / "dangling.jsonl");
  write_file(log / "bad\xFF.jsonl", "{}\n");  // not UTF-8: skipped without error

  auto names = list_log_files(log);
  ASSERT_TRUE(names.ok()) << names.error().message;
  // Byte order puts "A" (0x41) before the lowercase names and "ab" before "b".
  EXPECT_EQ(*names, (std::vector<std::string>{"A.jsonl", "ab.jsonl", "b.jsonl"}));
}

TEST(LogListing, MissingFolderIsEmptyOtherFailuresAreErrors) {
  const fs::path dir = kvl::testing::make_temp_dir("list");
  auto missing = list_log_files(dir / "nothing" / "log");
  ASSERT_TRUE(missing.ok());
  // A missing folder gives an empty listing, not an error.
  EXPECT_TRUE(missing->empty());

  write_file(dir / "file", "x");
  auto not_folder = list_log_files(dir / "file");
  ASSERT_FALSE(not_folder.ok());
  EXPECT_EQ(not_folder.error().message, "not a folder: " + (dir / "file").native());
}

TEST(LogSignature, ChangesWithEveryLogAndAgreesWithItself) {
  const fs::path root = kvl::testing::make_temp_dir("sig");
  const fs::path dataset = root / "apps" / "kvl" / "library";
  // With no log folder, both signatures are empty.
  EXPECT_EQ(log_dir_signature(dataset), "");
  EXPECT_EQ(dataset_signature(root, "apps/kvl/library").value(), "");

  write_file(dataset / "log" / "dev-a.jsonl", "abc");
  write_file(dataset / "log" / "_history" / "old.jsonl", "zzz");  // history is never signed
  const std::string first = log_dir_signature(dataset);
  struct stat info {};
  ASSERT_EQ(::stat((dataset / "log" / "dev-a.jsonl").c_str(), &info), 0);
  // Each entry reads name:size:time;, here with size 3 for "abc". The time is truncated
  // milliseconds: seconds × 1000 plus nanoseconds / 1,000,000.
  const long long ms = info.st_mtim.tv_sec * 1000LL + info.st_mtim.tv_nsec / 1'000'000;
  EXPECT_EQ(first, "dev-a.jsonl:3:" + std::to_string(ms) + ";");
  EXPECT_EQ(log_dir_signature(dataset), first);

  write_file(dataset / "log" / "dev-b.jsonl", "");
  const std::string second = log_dir_signature(dataset);
  EXPECT_TRUE(second.starts_with(first)) << second;
  // dev-b sorts after dev-a and adds its own entry with size 0; its time is taken from the
  // signature itself.
  EXPECT_TRUE(second.ends_with(";dev-b.jsonl:0:" + second.substr(second.rfind(':') + 1)));

  // Appending one byte takes the size from 3 to 4, so the signature changes even if the time does
  // not.
  std::ofstream(dataset / "log" / "dev-a.jsonl", std::ios::app) << "d";
  EXPECT_NE(log_dir_signature(dataset), second);

  // dataset_signature parses the name first, so a bad name is an error rather than an empty
  // signature.
  auto bad = dataset_signature(root, "apps/KVL");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "bad dataset: apps/KVL");
}

TEST(LogSignature, AnUnreadableLogFolderSignsEmpty) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  const fs::path dataset = kvl::testing::make_temp_dir("sig") / "ds";
  write_file(dataset / "log" / "dev-a.jsonl", "abc");
  ASSERT_EQ(::chmod((dataset / "log").c_str(), 0), 0);
  // list_log_files fails on the unreadable folder, but log_dir_signature turns that failure into
  // an empty signature.
  EXPECT_FALSE(list_log_files(dataset / "log").ok());
  EXPECT_EQ(log_dir_signature(dataset), "");
  ::chmod((dataset / "log").c_str(), 0755);
}

}  // namespace
}  // namespace kvl::sync
