/*
 * Checks the plain-file commands against real files in fresh temporary folders: reading and
 * writing text, stat results, turning typed library paths into absolute file paths, and finding
 * the desktop program's settings. Failures are compared as exact texts, so the wording of each
 * error is part of what the tests fix, including the system text with its os error number.
 * set_mtime is the one shared helper, and it feeds the stat checks.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "commands/store_files.h"
#include "store/test_data_dir.h"

namespace kvl {
namespace {

namespace fs = std::filesystem;

// Sets the access and modification times to the same instant. Flag 0 makes utimensat follow a
// link, and AT_FDCWD resolves a relative path against the working directory. A failed ASSERT here
// returns only from this helper, not from the calling test.
void set_mtime(const fs::path& path, time_t seconds, long nanoseconds) {
  timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FileRead, FailuresArePlainTextsWithThePathAndTheSystemText) {
  auto dir = testing::make_temp_dir("files");
  // Binary mode writes exactly these two bytes, which the read must refuse as invalid UTF-8.
  std::ofstream(dir / "latin1.jsonl", std::ios::binary) << "\xc0\xaf";
  struct Case {
    std::string path;
    std::string error;
  };
  // Each expected text is the path, a colon and the system message. The empty path keeps the same
  // shape, with nothing before the colon. Invalid UTF-8 fails the read instead of yielding
  // replaced text.
  const std::vector<Case> cases = {
      {(dir / "missing.jsonl").native(),
       (dir / "missing.jsonl").native() + ": No such file or directory (os error 2)"},
      {dir.native(), dir.native() + ": Is a directory (os error 21)"},
      {(dir / "latin1.jsonl").native(),
       (dir / "latin1.jsonl").native() + ": stream did not contain valid UTF-8"},
      {"", ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto text = file_read(c.path);
    ASSERT_FALSE(text.ok()) << c.path;
    EXPECT_EQ(text.error(), CommandError::other(c.error));
  }
}

TEST(FileWrite, ReplacesTheFileAtTheGivenPathAndReportsFailures) {
  auto dir = testing::make_temp_dir("files");
  // The lib folder does not exist yet, so the write must create the missing parent.
  auto path = (dir / "lib" / "kinvale.jsonl").native();
  ASSERT_TRUE(file_write(path, "{\"app\":\"kvl\"}\n").ok());
  EXPECT_EQ(file_read(path).value(), "{\"app\":\"kvl\"}\n");
  // A successful write may not leave a .tmp sibling behind.
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  auto into_folder = file_write(dir.native(), "x");
  ASSERT_FALSE(into_folder.ok());
  // Unlike file_read, the write error carries only the system text, with no path in front.
  EXPECT_EQ(into_folder.error().message, "Is a directory (os error 21)");
  // The failed write must leave the folder in place.
  EXPECT_TRUE(fs::is_directory(dir));
}

TEST(FileStat, AnswersExistenceSizeAndMillisecondTimes) {
  auto dir = testing::make_temp_dir("files");
  auto file = dir / "one.jsonl";
  std::ofstream(file) << "12345";

  // 1 s plus 234 500 000 ns is 1234.5 ms; the half millisecond is dropped, giving 1234.
  set_mtime(file, 1, 234'500'000);
  FileStat stat = file_stat(file);
  EXPECT_TRUE(stat.exists);
  EXPECT_EQ(stat.size, 5u);
  EXPECT_EQ(stat.mtime, 1234u);

  set_mtime(file, 1'700'000'000, 999'999'999);
  // 999 999 999 ns adds 999 ms, truncated rather than rounded up into the next second.
  EXPECT_EQ(file_stat(file).mtime, 1'700'000'000'999u);

  set_mtime(file, -10, 500'000'000);
  // A time before the epoch answers 0 instead of a negative or wrapped-around count.
  EXPECT_EQ(file_stat(file).mtime, 0u);

  // A folder counts as existing.
  EXPECT_TRUE(file_stat(dir).exists);

  ordered_json missing = file_stat(dir / "missing");
  // A missing path still converts to full JSON, with keys in the order exists, size, mtime and
  // both numbers 0.
  EXPECT_EQ(missing.dump(), R"({"exists":false,"size":0,"mtime":0})");

  fs::create_symlink(dir / "gone", dir / "dangling");
  // The link exists but its target does not, and exists is false, so the stat follows links.
  EXPECT_FALSE(file_stat(dir / "dangling").exists);
}

TEST(ResolveLibraryPath, TurnsWhatTheUserTypedIntoAnAbsoluteFilePath) {
  auto home = testing::make_temp_dir("home");
  fs::create_directory(home / "Music");
  fs::create_directory(home / "sync.d");
  const std::string h = home.native();
  struct Case {
    std::string raw;
    bool ok;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"", false, "경로가 비어 있습니다"},
      {" \t\u3000\n", false, "경로가 비어 있습니다"},
      {"~", true, h + "/kinvale.jsonl"},
      {"  ~  ", true, h + "/kinvale.jsonl"},
      {"~/", true, h + "/kinvale.jsonl"},
      {"~/Music", true, h + "/Music/kinvale.jsonl"},
      {"~/Music/mine.jsonl", true, h + "/Music/mine.jsonl"},
      {"~/sync.d", true, h + "/sync.d/kinvale.jsonl"},
      {"~/new/folder", true, h + "/new/folder/kinvale.jsonl"},
      {"~user/x.jsonl", false, "절대 경로(또는 ~/…)를 입력하세요"},
      {"~\\x.jsonl", false, "절대 경로(또는 ~/…)를 입력하세요"},
      {"Music/lib.jsonl", false, "절대 경로(또는 ~/…)를 입력하세요"},
      {"./lib.jsonl", false, "절대 경로(또는 ~/…)를 입력하세요"},
      {h + "/Music", true, h + "/Music/kinvale.jsonl"},
      {h + "/Music/", true, h + "/Music/kinvale.jsonl"},
      {h + "/nowhere/lib.json", true, h + "/nowhere/lib.json"},
      {h + "/nowhere/.jsonl", true, h + "/nowhere/.jsonl/kinvale.jsonl"},
      {"\u00a0" + h + "/a.b\u2003", true, h + "/a.b"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_library_path(c.raw, home);
    ASSERT_EQ(resolved.ok(), c.ok) << c.raw;
    // On success the resolved path is compared; on failure only the message is.
    EXPECT_EQ(c.ok ? *resolved : resolved.error().message, c.answer) << c.raw;
  }
}

TEST(ResolveLibraryPath, TildeNeedsAKnownHome) {
  for (const char* raw : {"~", "~/lib.jsonl"}) {
    // Without a known home folder both tilde forms fail, while an absolute path needs none.
    auto resolved = resolve_library_path(raw, std::nullopt);
    ASSERT_FALSE(resolved.ok());
    EXPECT_EQ(resolved.error().message, "home dir unknown");
  }
  EXPECT_EQ(resolve_library_path("/srv/lib.jsonl", std::nullopt).value(), "/srv/lib.jsonl");
}

TEST(BwdSettings, ReadsTheDesktopProgramsSettingsOrAnswersNone) {
  auto data = testing::make_temp_dir("xdg");
  // setenv stays in effect for the rest of the test process. The folder is new and empty, so no
  // settings exist yet.
  ASSERT_EQ(setenv("XDG_DATA_HOME", data.c_str(), 1), 0);
  EXPECT_FALSE(bwd_settings().has_value());

  fs::create_directory(data / "com.brindlewood.desktop");
  std::ofstream(data / "com.brindlewood.desktop" / "settings.json") << R"({"theme":"dark"})";
  // The settings text comes back unchanged.
  EXPECT_EQ(bwd_settings().value_or("<none>"), R"({"theme":"dark"})");

  // Reopening truncates the file to one byte that is not valid UTF-8. Such a file answers nothing
  // rather than an error.
  std::ofstream(data / "com.brindlewood.desktop" / "settings.json", std::ios::binary) << "\xff";
  EXPECT_FALSE(bwd_settings().has_value());
}

}  // namespace
}  // namespace kvl
