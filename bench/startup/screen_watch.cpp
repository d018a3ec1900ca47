// Starts a program and watches its window from outside, the way a person sees it: the time from
// exec to the window being mapped, to the first frame that is not a flat fill (first content),
// and to the first frame that equals the frame it settles on (the interface on screen). Once
// the settle time has passed and both the screen and the process tree are settled (no frame
// change, the same processes and their resident size within 1 % for 3 s; at most 90 s), it
// measures the memory of the whole process tree, then stops the program.
// Usage: screen-watch <settle-ms> <program> [args...]
// Prints one line of `key=value` figures (times in ms from exec, memory in KiB; `idle` is when
// the memory was taken).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Frame {
  double at_ms;
  std::uint64_t hash;
  bool flat;
};

// FNV-1a over 64-bit words: enough to tell frames apart, cheap beside the grab itself.
std::uint64_t frame_hash(const char* data, std::size_t size) {
  std::uint64_t h = 1469598103934665603ull;
  std::size_t words = size / 8;
  for (std::size_t i = 0; i < words; ++i) {
    std::uint64_t w;
    std::memcpy(&w, data + i * 8, 8);
    h = (h ^ w) * 1099511628211ull;
  }
  return h;
}

bool is_flat(const XImage* image) {
  const auto* first = reinterpret_cast<const std::uint32_t*>(image->data);
  for (int y = 0; y < image->height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line);
    for (int x = 0; x < image->width; ++x) {
      if ((row[x] & 0xffffff) != (first[0] & 0xffffff)) return false;
    }
  }
  return true;
}

// A shared-memory grab of one rectangle of the root window (Xvfb has no compositor, so the
// root holds what is on screen).
class Grabber {
 public:
  Grabber(Display* d, int x, int y, unsigned w, unsigned h) : display_(d), x_(x), y_(y) {
    int screen = DefaultScreen(d);
    image_ = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap,
                             nullptr, &info_, w, h);
    info_.shmid = shmget(IPC_PRIVATE, image_->bytes_per_line * image_->height, IPC_CREAT | 0600);
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    info_.readOnly = False;
    XShmAttach(d, &info_);
    XSync(d, False);
    shmctl(info_.shmid, IPC_RMID, nullptr);
  }
  ~Grabber() {
    XShmDetach(display_, &info_);
    XDestroyImage(image_);
    shmdt(info_.shmaddr);
  }
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  const XImage* grab() {
    XShmGetImage(display_, DefaultRootWindow(display_), image_, x_, y_, AllPlanes);
    return image_;
  }

 private:
  Display* display_;
  int x_, y_;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The pid and every descendant (children of any of their threads).
std::vector<pid_t> process_tree(pid_t root) {
  std::vector<pid_t> all{root};
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(all[i]) + "/task", ec)) {
      std::istringstream in(read_file(task.path() / "children"));
      for (pid_t c; in >> c;) all.push_back(c);
    }
  }
  return all;
}

struct Memory {
  long rss_kib = 0;
  long pss_kib = 0;
  long distinct_kib = 0;  // physical pages present in any process of the tree, each counted once
  std::string detail;
};

long field_kib(const std::string& text, std::string_view key) {
  auto at = text.find(std::string(key) + ":");
  if (at == std::string::npos) return 0;
  return std::strtol(text.c_str() + at + key.size() + 1, nullptr, 10);
}

// Every page the process has in memory, by physical frame number, read from its page map (needs
// root to see frame numbers; without them only RSS and PSS are meaningful).
void add_frames(pid_t pid, std::unordered_set<std::uint64_t>& frames) {
  std::string base = "/proc/" + std::to_string(pid);
  int fd = ::open((base + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::istringstream maps(read_file(base + "/maps"));
  std::vector<std::uint64_t> entries;
  const long page = sysconf(_SC_PAGESIZE);
  for (std::string line; std::getline(maps, line);) {
    std::uint64_t lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &lo, &hi) != 2) continue;
    for (std::uint64_t at = lo; at < hi;) {
      std::uint64_t count = std::min<std::uint64_t>((hi - at) / page, 1 << 16);
      entries.resize(count);
      auto got = ::pread(fd, entries.data(), count * 8, static_cast<off_t>(at / page * 8));
      if (got <= 0) break;
      for (std::size_t i = 0; i < static_cast<std::size_t>(got) / 8; ++i) {
        std::uint64_t e = entries[i];
        std::uint64_t frame = e & ((1ull << 55) - 1);
        if ((e >> 63) & 1 && frame != 0) frames.insert(frame);
      }
      at += count * page;
    }
  }
  ::close(fd);
}

Memory measure(pid_t root) {
  Memory m;
  std::unordered_set<std::uint64_t> frames;
  for (pid_t pid : process_tree(root)) {
    std::string rollup = read_file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    long rss = field_kib(rollup, "Rss"), pss = field_kib(rollup, "Pss");
    m.rss_kib += rss;
    m.pss_kib += pss;
    std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    std::size_t before = frames.size();
    add_frames(pid, frames);
    m.detail += comm + ":rss=" + std::to_string(rss / 1024) + ",pss=" + std::to_string(pss / 1024) +
                ",new=" + std::to_string((frames.size() - before) * sysconf(_SC_PAGESIZE) >> 20) +
                "MiB;";
  }
  m.distinct_kib = static_cast<long>(frames.size() * (sysconf(_SC_PAGESIZE) / 1024));
  return m;
}

// The processes of the tree and their summed resident size, to tell when it has settled.
struct TreeSample {
  std::vector<pid_t> pids;
  long rss_kib = 0;
};

TreeSample sample_tree(pid_t root) {
  TreeSample t;
  t.pids = process_tree(root);
  for (pid_t pid : t.pids) {
    t.rss_kib += field_kib(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"), "Rss");
  }
  return t;
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: screen-watch <settle-ms> <program> [args...]\n");
    return 2;
  }
  const double settle_ms = std::atof(argv[1]);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr || !XShmQueryExtension(display)) {
    std::fprintf(stderr, "screen-watch: no X display with shared memory\n");
    return 2;
  }
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  const auto wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  const auto t0 = Clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    ::execvp(argv[2], argv + 2);
    std::perror("screen-watch: exec");
    ::_exit(127);
  }

  double map_ms = -1;
  Window window = 0;
  std::unique_ptr<Grabber> grabber;
  std::vector<Frame> frames;  // only the frames that differ from the one before
  bool ended = false;
  constexpr double kQuietMs = 3000, kSampleMs = 500, kMaxMs = 90000;
  TreeSample tree;
  double tree_since = 0, last_sample = -kSampleMs;
  for (;;) {
    const double now = ms_since(t0);
    if (now - last_sample >= kSampleMs) {
      last_sample = now;
      TreeSample next = sample_tree(child);
      const bool same = next.pids == tree.pids &&
                        std::abs(next.rss_kib - tree.rss_kib) * 100 <= std::max(tree.rss_kib, 1L);
      if (!same) tree_since = now;
      tree = std::move(next);
    }
    const double screen_since = frames.empty() ? 0 : frames.back().at_ms;
    if (now >= kMaxMs ||
        (now >= settle_ms && now - screen_since >= kQuietMs && now - tree_since >= kQuietMs)) {
      break;
    }
    while (XPending(display)) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.type == MapNotify && window == 0 && !e.xmap.override_redirect) {
        XWindowAttributes a;
        if (XGetWindowAttributes(display, e.xmap.window, &a) && a.width > 200 && a.height > 200) {
          map_ms = ms_since(t0);
          window = e.xmap.window;
          grabber = std::make_unique<Grabber>(display, a.x, a.y, a.width, a.height);
        }
      }
    }
    if (grabber) {
      double at = ms_since(t0);
      const XImage* image = grabber->grab();
      std::uint64_t h = frame_hash(image->data, image->bytes_per_line * image->height);
      if (frames.empty() || frames.back().hash != h) frames.push_back({at, h, is_flat(image)});
    }
    if (::waitpid(child, nullptr, WNOHANG) == child) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  if (ended) {
    std::fprintf(stderr, "screen-watch: %s ended before settling\n", argv[2]);
    return 1;
  }
  double first_ms = -1, settled_ms = -1;
  for (const Frame& f : frames) {
    if (!f.flat) {
      first_ms = f.at_ms;
      break;
    }
  }
  if (!frames.empty()) {
    for (const Frame& f : frames) {
      if (f.hash == frames.back().hash) {
        settled_ms = f.at_ms;
        break;
      }
    }
  }
  const double idle_ms = ms_since(t0);
  Memory m = measure(child);
  stop(child);
  std::printf("start=%lld map=%.0f first=%.0f interface=%.0f changes=%zu idle=%.0f rss=%ld pss=%ld distinct=%ld detail=%s\n",
              static_cast<long long>(wall_ms), map_ms, first_ms, settled_ms, frames.size(),
              idle_ms, m.rss_kib, m.pss_kib, m.distinct_kib, m.detail.c_str());
  grabber.reset();
  XCloseDisplay(display);
  return 0;
}
