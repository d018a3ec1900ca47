/*
 * Starts child programs with posix_spawn, all through one SpawnSetup that gives each child its own
 * session, default signal handling and /dev/null as input. start_detached sends output to
 * /dev/null and leaves reaping to a detached thread. run_and_capture connects output and error to
 * pipes, drains both until they close or the deadline passes, then waits for the exit status under
 * the same deadline, killing the child's whole session on timeout. Fd closes descriptors on scope
 * exit, so every early return releases the pipes.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "lib/text.h"

namespace kvl::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Only so much of what an installer writes is kept; the rest is read and dropped.
constexpr size_t kKeptStderr = 64 * 1024;

// Turns an errno value into the system's message for it.
std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // A session of its own: our terminal's signals do not reach it, and a kill of its group
    // reaches everything it started.
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // An empty mask, so the child starts with no signals blocked even if the spawning thread
    // blocks some.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // These three go back to their default action in the child, so an ignored SIGPIPE or a handler
    // of ours is not inherited.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // File actions run in the order added: this opens input first, then callers add their output
    // actions, and close_the_rest must come last.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  // Nothing of ours beyond the three standard streams reaches the child.
  void close_the_rest() { posix_spawn_file_actions_addclosefrom_np(&actions, 3); }
};

// Owns one descriptor; -1 means none, and move leaves the source at -1 so each descriptor is
// closed once.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      // The descriptor already held is closed before the new one is taken.
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// O_CLOEXEC keeps both ends out of any program started elsewhere; in the child, dup2 gives copies
// on 1 and 2 without the flag, so only those survive exec.
bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return true;
}

}  // namespace

Status start_detached(const std::filesystem::path& program) {
  SpawnSetup setup;
  // The output actions come before close_the_rest so that closefrom(3) does not undo them.
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  setup.close_the_rest();
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv, environ);
  // posix_spawn returns its error number rather than setting errno.
  if (rc != 0) return io_error_text(std::error_code(rc, std::generic_category()));
  // Waiting in a thread keeps the ended child from staying a zombie while the caller never blocks.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok_status();
}

Status run_and_capture(const std::filesystem::path& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds limit) {
  std::string path = program.string();
  auto fail = [&path](const std::string& detail) {
    return CommandError::other(path + ": " + detail);
  };
  Fd out_read, out_write, err_read, err_write;
  // errno here is still the one set by the failed pipe2.
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
    return fail(system_text(errno));
  }
  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err_write.fd, 2);
  setup.close_the_rest();
  // words owns the strings, so the char pointers in argv stay valid until the spawn; the program
  // path is also argv[0].
  std::vector<std::string> words{path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return fail(system_text(rc));
  // Our copies of the write ends are closed so that the reads below see end of file once the child
  // and anything it started close theirs.
  out_write.reset();
  err_write.reset();

  // Both streams are read as they fill, so a child that writes much to one never blocks.
  std::string err_text;
  bool timed_out = false;
  auto deadline = Clock::now() + limit;
  char buffer[16 * 1024];
  while (out_read.fd >= 0 || err_read.fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The deadline passed before both streams closed.
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[2] = {{out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}};
    // Each wait is capped at one second; a closed stream has fd -1, which poll skips.
    int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    // On any poll error other than an interrupt, reading stops and the exit wait below decides the
    // result.
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // Output is read only to keep its pipe from filling; the bytes are dropped.
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        (i == 0 ? out_read : err_read).reset();
      } else if (i == 1 && err_text.size() < kKeptStderr) {
        // Example: with 60000 bytes kept and 16384 read, 5536 are appended to reach 65536; later
        // reads are dropped.
        err_text.append(buffer, std::min(static_cast<size_t>(got), kKeptStderr - err_text.size()));
      }
    }
  }
  // A negative pid targets a process group; setsid made the child's pid its group id.
  if (timed_out) ::kill(-pid, SIGKILL);  // its whole session: it may have started helpers
  int status = 0;
  if (timed_out) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail("timed out");
  }
  // The streams closed; the child may still be running a moment, so the wait keeps the limit.
  while (true) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return fail(system_text(errno));
    if (Clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return fail("timed out");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A non-zero exit and death by a signal both fail; with an empty error stream the message ends
  // after the colon.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok_status();
  std::string text = utf8_lossy(err_text);
  return fail(std::string(utf8_prefix(text, 300)));
}

}  // namespace kvl::platform
