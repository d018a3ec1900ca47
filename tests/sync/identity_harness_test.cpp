// The device identity as separate programs see it: each test starts kvl-harness on a data
// folder, so nothing a process keeps in memory (its clock's id) hides what the files hold.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/json.h"
#include "sync/dataset_fixtures.h"

namespace kvl {
namespace {

namespace fs = std::filesystem;
using sync::testing::read_file;
using sync::testing::write_file;

fs::path temp_folder(const std::string& name) {
  std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// One kvl-harness on a data folder, stopped when it goes.
class Harness {
 public:
  explicit Harness(const fs::path& data) {
    int out[2];
    if (::pipe(out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl(KVL_HARNESS_BINARY, KVL_HARNESS_BINARY, "--port", "0", "--data", data.c_str(),
              "--secrets", "memory", static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const std::string prefix = "listening on http://127.0.0.1:";
    if (line.rfind(prefix, 0) == 0) port_ = std::stoi(line.substr(prefix.size()));
  }
  ~Harness() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  bool running() const { return port_ > 0; }

  // The command's answer: its JSON, or {"error": status and text}.
  json call(const std::string& command, const json& args) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30);
    auto res = client.Post("/invoke/" + command, args.dump(), "application/json");
    if (!res) return {{"error", "no answer"}};
    if (res->status != 200) return {{"error", std::to_string(res->status) + " " + res->body}};
    return json::parse(res->body);
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

json read_store(Harness& harness, const fs::path& root) {
  return harness.call("tavsync_read", {{"root", root.string()}, {"ds", "apps/kvl/library"}});
}

json write_store(Harness& harness, const fs::path& root, const std::string& key) {
  return harness.call("tavsync_write", {{"root", root.string()},
                                        {"ds", "apps/kvl/library"},
                                        {"ops", json::array({json::array({key, "name", key})})}});
}

// Two accounts with a copied profile, or a backup restored beside the original: both programs
// run, and each must stamp as a device of its own; the copy continues the original's id.
TEST(IdentityHarness, ACopiedDataFolderOnOneMachineRunsUnderAnIdOfItsOwn) {
  const fs::path base = temp_folder("identity-copy");
  const fs::path root = base / "shared";
  std::string original_id;
  {
    Harness original(base / "a");
    ASSERT_TRUE(original.running());
    json written = write_store(original, root, "before-copy");
    ASSERT_FALSE(written.contains("error")) << written.dump();
    original_id = read_store(original, root)["dev"];
  }
  fs::copy(base / "a", base / "b", fs::copy_options::recursive);
  Harness original(base / "a");
  Harness copy(base / "b");
  ASSERT_TRUE(original.running() && copy.running());
  ASSERT_FALSE(write_store(copy, root, "in-copy").contains("error"));
  ASSERT_FALSE(write_store(original, root, "in-original").contains("error"));
  json from_original = read_store(original, root);
  json from_copy = read_store(copy, root);
  EXPECT_EQ(from_original["dev"], original_id);
  EXPECT_NE(from_copy["dev"], original_id);
  EXPECT_EQ(from_copy["prev"], json::array({original_id}));
  EXPECT_EQ(from_copy["records"].size(), 3u) << from_copy.dump();
  EXPECT_EQ(from_original["records"], from_copy["records"]);
  fs::remove_all(base);
}

// The identity file lost or damaged between two runs: the next run keeps the id (restored from
// the machine record), so its join finds its own log instead of running as a new device, and
// the file is rewritten only when it is unusable.
TEST(IdentityHarness, ALostDamagedOrSpecialIdentityFileKeepsTheId) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file, const std::string& id)> damage;
    bool rewritten;
  };
  const fs::path elsewhere = temp_folder("identity-elsewhere") / "tavro-device.json";
  write_file(elsewhere, R"({"dev":"other-0001","host":"pc"})" "\n");
  const std::vector<Case> cases = {
      {"removed", [](const fs::path& file, const std::string&) { fs::remove(file); }, true},
      {"a byte-order mark",
       [](const fs::path& file, const std::string&) {
         write_file(file, "\xEF\xBB\xBF" + read_file(file));
       },
       true},
      {"a wrong type",
       [](const fs::path& file, const std::string& id) { write_file(file, "[\"" + id + "\"]"); },
       true},
      {"torn",
       [](const fs::path& file, const std::string&) { write_file(file, read_file(file).substr(0, 12)); },
       true},
      {"a FIFO",
       [](const fs::path& file, const std::string&) {
         fs::remove(file);
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       },
       true},
      {"a link to another identity",
       [&](const fs::path& file, const std::string&) {
         fs::remove(file);
         fs::create_symlink(elsewhere, file);
       },
       true},
      {"a valid file", [](const fs::path&, const std::string&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path base = temp_folder("identity-damage");
    const fs::path root = base / "root";
    const fs::path file = base / "data" / "tavro-device.json";
    std::string id;
    {
      Harness first(base / "data");
      ASSERT_TRUE(first.running());
      ASSERT_FALSE(write_store(first, root, "kept").contains("error"));
      id = read_store(first, root)["dev"];
    }
    c.damage(file, id);
    const std::string before = fs::is_regular_file(fs::symlink_status(file)) ? read_file(file) : "";
    Harness again(base / "data");
    ASSERT_TRUE(again.running());
    json read = read_store(again, root);
    ASSERT_FALSE(read.contains("error")) << read.dump();
    EXPECT_EQ(read["dev"], id);
    EXPECT_EQ(read["own"], true);
    EXPECT_EQ(read["prev"], json::array());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    if (c.rewritten) {
      EXPECT_EQ(json::parse(read_file(file))["dev"], id);
    } else {
      EXPECT_EQ(read_file(file), before);
    }
    EXPECT_EQ(read_file(elsewhere), R"({"dev":"other-0001","host":"pc"})" "\n");
    fs::remove_all(base);
  }
  fs::remove_all(elsewhere.parent_path());
}

}  // namespace
}  // namespace kvl
