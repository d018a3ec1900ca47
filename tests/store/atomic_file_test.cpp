/*
 * Exercises the store's file helpers. write_text_atomic writes a text beside its target under a
 * name from atomic_temp_path and leaves no such file behind. sweep_stale_temp_files clears
 * temporaries whose writer process has ended. read_text_file reads a regular file as UTF-8 under
 * size, link and encoding options, optionally into a reusable ReadBuffer. Forked writers that are
 * killed mid-write or race each other show that readers only ever see a whole old or new text.
 */
#include "lib/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "store/test_data_dir.h"

namespace kvl {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sorted, because directory order is unspecified and the tests compare whole lists.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().native());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The temporary name is the whole file name plus .pid.counter.tmp, except that a name with no
// extension gains .x first, and the \xff extension here is replaced by .x. For /d/notes, pid 4242
// and counter 7 that gives /d/notes.x.4242.7.tmp. .env counts as having no extension, while
// trailing. keeps its lone dot.
TEST(AtomicWrite, TemporaryNameReplacesTheExtensionAndNamesTheWriter) {
  struct Case {
    std::string target;
    std::string temp;
  };
  const std::vector<Case> cases = {
      {"/d/settings.json", "/d/settings.json.4242.7.tmp"},
      {"/d/library.base.jsonl", "/d/library.base.jsonl.4242.7.tmp"},
      {"/d/notes", "/d/notes.x.4242.7.tmp"},
      {"/d/.env", "/d/.env.x.4242.7.tmp"},
      {"/d/.env.local", "/d/.env.local.4242.7.tmp"},
      {"/d/trailing.", "/d/trailing..4242.7.tmp"},
      {"/d/odd.\xff", "/d/odd.x.4242.7.tmp"},
      {"relative", "relative.x.4242.7.tmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(atomic_temp_path(c.target, 4242, 7).native(), c.temp) << c.target;
  }
  // A writer's tag (a device id) stands before the process id.
  EXPECT_EQ(atomic_temp_path("/d/peer.jsonl", 4242, 7, "pc-1a2b").native(),
            "/d/peer.jsonl.pc-1a2b.4242.7.tmp");
}

// The second, shorter text must leave none of the first behind, and the parents a/b are made on
// demand. The empty text yields a zero-length file, not an error.
TEST(AtomicWrite, CreatesParentsReplacesWholeAndLeavesNoTemporary) {
  auto dir = testing::make_temp_dir("atomic");
  auto target = dir / "a" / "b" / "notes";
  ASSERT_TRUE(write_text_atomic(target, "first, longer text").ok());
  ASSERT_TRUE(write_text_atomic(target, "second").ok());
  EXPECT_EQ(slurp(target), "second");
  EXPECT_EQ(names_in(dir / "a" / "b"), std::vector<std::string>{"notes"});
  ASSERT_TRUE(write_text_atomic(target, "").ok());
  EXPECT_EQ(fs::file_size(target), 0u);
}

// The 0600 mode set by hand after the first write must survive the replacement.
TEST(AtomicWrite, KeepsThePermissionsOfTheFileItReplaces) {
  auto target = testing::make_temp_dir("atomic") / "private.jsonl";
  ASSERT_TRUE(write_text_atomic(target, "one").ok());
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_text_atomic(target, "two").ok());
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Messages are the system's text followed by (os error N). Writing below a plain file gives 20,
// and naming a folder gives 21 whether or not the path ends in a separator. Neither the file nor
// the folder is touched.
TEST(AtomicWrite, FailuresCarryTheSystemText) {
  auto dir = testing::make_temp_dir("atomic");
  std::ofstream(dir / "plain") << "x";
  fs::create_directory(dir / "folder");
  struct Case {
    fs::path target;
    std::string error;
  };
  const std::vector<Case> cases = {
      {dir / "plain" / "inside.json", "Not a directory (os error 20)"},
      {dir / "folder", "Is a directory (os error 21)"},
      {dir / "folder" / "", "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto written = write_text_atomic(c.target, "x");
    ASSERT_FALSE(written.ok()) << c.target;
    EXPECT_EQ(written.error().message, c.error) << c.target;
  }
  EXPECT_EQ(slurp(dir / "plain"), "x");
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

// A writer killed at any moment leaves the old or the new file, never a torn or empty one.
TEST(AtomicWrite, SurvivesAWriterKilledAtRandomMoments) {
  auto target = testing::make_temp_dir("atomic") / "library.jsonl";
  // Big enough that a plain truncate-and-write would be seen half done.
  const std::string versions[2] = {std::string(512 * 1024, 'a') + "\nend a\n",
                                   std::string(300 * 1024, 'b') + "\nend b\n"};
  ASSERT_TRUE(write_text_atomic(target, versions[0]).ok());

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> whole_writes(0, 3);
  std::uniform_int_distribution<int> delay_us(0, 5'000);
  int completed_writes = 0;
  // Each round forks a writer that alternates the two versions, starting from the first, and sends
  // one byte per finished write. The parent waits for zero to three of those bytes, sleeps up to 5
  // ms and kills the writer, so the kill lands at a random point of a later write.
  for (int round = 0; round < 16; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe_fds[0]);
      for (unsigned i = 0;; ++i) {
        // _exit ends the forked copy without the test process's exit handlers. Codes 3 and 4 mark
        // a failed write or pipe, which the WIFSIGNALED check then reports.
        if (!write_text_atomic(target, versions[i % 2]).ok()) _exit(3);
        if (write(pipe_fds[1], "w", 1) != 1) _exit(4);
      }
    }
    close(pipe_fds[1]);
    // Let a few whole writes finish so the kill lands while the writer is busy, then kill it
    // somewhere inside a later one.
    for (int n = whole_writes(random); n > 0; --n) {
      char done;
      if (read(pipe_fds[0], &done, 1) != 1) break;
      ++completed_writes;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(pipe_fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with status " << status;

    std::string after = slurp(target);
    // After each kill the target must equal one version exactly; the size in the message shows how
    // far a torn write got.
    EXPECT_TRUE(after == versions[0] || after == versions[1])
        << "round " << round << ": " << after.size() << " bytes";
  }
  EXPECT_GT(completed_writes, 0);
}

// Links planted where a writer puts its temporary file must never be written through.
TEST(AtomicWrite, NeverWritesThroughALinkPlantedAtATemporaryName) {
  auto dir = testing::make_temp_dir("atomic");
  auto outside = testing::make_temp_dir("outside") / "victim";
  std::ofstream(outside) << "keep";
  auto target = dir / "settings.json";
  // Links go to the plain .tmp name and to this process's temporary names for counters 1 to 3. The
  // write must still succeed, the outside file must keep its text, and every link must remain a
  // link.
  std::vector<fs::path> planted = {dir / "settings.json.tmp"};
  // This process's first names, in case a link sits exactly where the next write goes.
  for (unsigned long n = 1; n <= 3; ++n) planted.push_back(atomic_temp_path(target, getpid(), n));
  for (const auto& link : planted) fs::create_symlink(outside, link);

  ASSERT_TRUE(write_text_atomic(target, "new").ok());
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(slurp(outside), "keep");
  for (const auto& link : planted) EXPECT_TRUE(fs::is_symlink(link)) << link;
}

// Forks writers that replace `target` in a loop, alternating between two texts each.
std::vector<pid_t> start_writers(const fs::path& target, const std::string (&versions)[2],
                                 int count) {
  // Writer w starts at index w, so two writers begin on different versions. The children loop
  // until killed, and a failed fork returns -1, which the caller checks.
  std::vector<pid_t> writers;
  for (int w = 0; w < count; ++w) {
    pid_t child = fork();
    if (child == 0) {
      for (unsigned i = w;; ++i) {
        if (!write_text_atomic(target, versions[i % 2]).ok()) _exit(3);
      }
    }
    writers.push_back(child);
  }
  return writers;
}

// Two windows on one data folder write the same store file; every read sees a whole text.
TEST(AtomicWrite, TwoWriterProcessesOnOneFileNeverShowATornOrEmptyFile) {
  auto dir = testing::make_temp_dir("atomic");
  auto target = dir / "settings.json";
  const std::string versions[2] = {std::string(64 * 1024, 'a') + "\nend a\n",
                                   std::string(40 * 1024, 'b') + "\nend b\n"};
  ASSERT_TRUE(write_text_atomic(target, versions[0]).ok());
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> reads(50, 300);
  // Six rounds of two racing writers, with 50 to 300 reads each; every read must succeed and equal
  // one version in full.
  for (int round = 0; round < 6; ++round) {
    auto writers = start_writers(target, versions, 2);
    for (pid_t w : writers) ASSERT_GT(w, 0);
    for (int n = reads(random); n > 0; --n) {
      auto text = read_text_file(target);
      ASSERT_TRUE(text.ok()) << text.error().message;
      ASSERT_TRUE(*text == versions[0] || *text == versions[1]) << text->size() << " bytes";
    }
    for (pid_t w : writers) ASSERT_EQ(kill(w, SIGKILL), 0);
    for (pid_t w : writers) {
      int status = 0;
      ASSERT_EQ(waitpid(w, &status, 0), w);
      ASSERT_TRUE(WIFSIGNALED(status)) << "a write failed: status " << status;
    }
  }
  // What the killed writers left behind goes at the next start, and only that.
  sweep_stale_temp_files(dir);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"});
}

TEST(AtomicWrite, SweepRemovesOnlyTemporaryFilesOfEndedProcesses) {
  auto dir = testing::make_temp_dir("atomic");
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  const std::string gone = std::to_string(ended);
  const std::string alive = std::to_string(getpid());
  std::vector<std::string> kept = {"settings.json",
                                   "settings.json." + alive + ".1.tmp",
                                   "settings.json.tmp",
                                   "notes.tmp",
                                   "odd." + gone + ".tmp",
                                   "x." + gone + ".y.tmp",
                                   "library.jsonl." + gone + ".3.bak"};
  std::vector<std::string> swept = {"settings.json." + gone + ".1.tmp",
                                    "notes.x." + gone + ".12.tmp"};
  for (const auto& name : kept) std::ofstream(dir / name) << "x";
  for (const auto& name : swept) std::ofstream(dir / name) << "x";
  EXPECT_EQ(sweep_stale_temp_files(dir), 2);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(dir), kept);
}

// The error code receives the system error number. The UTF-8 failure on the lone \xe9 byte is not
// a system error and leaves the code at 0.
TEST(TextRead, ErrorsNameTheSystemTextOrTheBadEncoding) {
  auto dir = testing::make_temp_dir("read");
  std::ofstream(dir / "latin1.txt", std::ios::binary) << "caf\xe9";
  std::ofstream(dir / "ok.txt", std::ios::binary) << "카페";
  struct Case {
    fs::path path;
    std::string error;
    int os_error;
  };
  const std::vector<Case> cases = {
      {dir / "missing.txt", "No such file or directory (os error 2)", ENOENT},
      {dir, "Is a directory (os error 21)", EISDIR},
      {dir / "latin1.txt", "stream did not contain valid UTF-8", 0},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    auto text = read_text_file(c.path, &ec);
    ASSERT_FALSE(text.ok()) << c.path;
    EXPECT_EQ(text.error().message, c.error);
    EXPECT_EQ(ec.value(), c.os_error);
  }
  EXPECT_EQ(read_text_file(dir / "ok.txt").value(), "카페");
}

// A FIFO would block the window until someone writes to it; a device may never end.
TEST(TextRead, RefusesWhatIsNotARegularFileAndCapsTheSize) {
  auto dir = testing::make_temp_dir("read");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::ofstream(dir / "big.txt") << std::string(2000, 'x');
  std::ofstream(dir / "real.txt") << "real";
  fs::create_symlink(dir / "real.txt", dir / "link.txt");
  struct Case {
    fs::path path;
    TextReadOptions options;
    std::string error;
  };
  // A FIFO and both devices fail as not regular files, and a cap of 1999 refuses a 2000-byte file.
  // With follow_links false a link gets the system's loop error. A path holding a NUL, built with
  // the s suffix so the NUL stays in the string, is refused.
  const std::vector<Case> cases = {
      {dir / "fifo", {}, "not a regular file"},
      {"/dev/zero", {}, "not a regular file"},
      {"/dev/null", {}, "not a regular file"},
      {dir / "big.txt", {.max_bytes = 1999}, "file larger than 1999 bytes"},
      {dir / "link.txt",
       {.follow_links = false},
       "Too many levels of symbolic links (os error 40)"},
      {fs::path("/etc/hostname\0.jsonl"s), {}, "path holds a NUL character"},
  };
  for (const auto& c : cases) {
    auto text = read_text_file(c.path, nullptr, c.options);
    ASSERT_FALSE(text.ok()) << c.path;
    EXPECT_EQ(text.error().message, c.error) << c.path;
  }
  // The cap is inclusive, since exactly 2000 bytes pass a cap of 2000, and links are followed by
  // default.
  EXPECT_EQ(read_text_file(dir / "big.txt", nullptr, {.max_bytes = 2000})->size(), 2000u);
  EXPECT_EQ(read_text_file(dir / "link.txt").value(), "real");
}

// One buffer reads many logs one after another: each text is exactly its own file's, whether
// the buffer has to grow, already has room, or holds a text mended to valid UTF-8.
TEST(TextRead, OneBufferReadsFileAfterFileExactly) {
  // The order of the files makes the buffer grow, then take shorter texts with room to spare, then
  // grow again. In lossy mode each bad byte becomes U+FFFD, the three bytes EF BF BD, so 300,000
  // bytes of 0xFF become 900,000 bytes plus the newline. Each buffered read is also compared with
  // the read that takes no buffer.
  auto dir = testing::make_temp_dir("read");
  const std::string large(300'000, 'a');
  const std::vector<std::pair<std::string, std::string>> files = {
      {"small.jsonl", "{}\n"},
      {"large.jsonl", large + "\n"},
      {"smaller.jsonl", "short"},
      {"empty.jsonl", ""},
      {"latin1.jsonl", "caf\xe9!"},
      {"larger.jsonl", large + large},
      {"invalid.jsonl", std::string(300'000, '\xFF') + "\n"},
      {"mixed.jsonl", "\xFF" + large + "\xE9"},
  };
  std::string replacements;
  for (int i = 0; i < 300'000; ++i) replacements += "\xEF\xBF\xBD";
  const std::vector<std::string> expected = {
      "{}\n", large + "\n", "short", "", "caf\xEF\xBF\xBD!", large + large, replacements + "\n",
      "\xEF\xBF\xBD" + large + "\xEF\xBF\xBD"};
  for (const auto& [name, bytes] : files) std::ofstream(dir / name, std::ios::binary) << bytes;
  ReadBuffer buffer;
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto text = read_text_file(dir / files[i].first, buffer, nullptr, {.lossy_utf8 = true});
    ASSERT_TRUE(text.ok()) << files[i].first;
    EXPECT_EQ(*text, expected[i]) << files[i].first;
    EXPECT_EQ(read_text_file(dir / files[i].first, nullptr, {.lossy_utf8 = true}).value(),
              expected[i])
        << files[i].first;
  }
  // Read without lossy_utf8, the same buffer still refuses the Latin-1 file, so earlier options do
  // not carry over.
  auto strict = read_text_file(dir / "latin1.jsonl", buffer);
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().message, "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace kvl
