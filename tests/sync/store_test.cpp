#include "tavro-sync/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "lib/json.h"
#include "platform/machine.h"
#include "store/test_data_dir.h"
#include "sync/dataset_fixtures.h"
#include "sync/sync_fixtures.h"

namespace kvl::sync {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

std::string identity_text(const std::string& id, const std::string& host) {
  return "{\"dev\":\"" + id + "\",\"host\":\"" + host + "\"}\n";
}

TEST(DeviceSlug, FromComputerNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DESKTOP-AB12CD", "desktop-ab12cd"},
      {"My  PC!", "my-pc"},
      {"MacBook-Pro.local", "macbook-pro"},
      {"HOST.LOCAL", "host"},
      {"a.local.local", "a-local"},
      {"\xEA\xB9\x80\xEC\xB2\xA0\xEC\x88\x98\xEC\x9D\x98\xEC\xBB\xB4", "dev"},  // Hangul only
      {"\xEA\xB9\x80\xEC\xB2\xA0\xEC\x88\x98-PC", "pc"},
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrst"},
      {"abcdefghijklmnopqrs-tuvwxyz", "abcdefghijklmnopqrs"},  // the cut ends on "-"
      {"--x--", "x"},
      {"", "dev"},
      {"...", "dev"},
      {"\xC3\x84pfel-9", "pfel-9"},  // "ä" is no ASCII letter
      {"\xC4\xB0STANBUL", "i-stanbul"},  // full lower-casing: "İ" becomes "i" and a mark
  };
  for (const auto& [host, slug] : cases) EXPECT_EQ(device_slug(host), slug) << host;
}

TEST(DeviceId, MadeIdsPassTheRuleAndDiffer) {
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    const std::string id = make_device_id("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    ASSERT_TRUE(validate_device_id(id).ok()) << id;
    ASSERT_EQ(id.size(), 25u) << id;
    ASSERT_TRUE(id.starts_with("abcdefghijklmnopqrst-")) << id;
    ids.insert(id);
  }
  EXPECT_GT(ids.size(), 190u);  // four random base-36 characters: collisions are rare
  EXPECT_TRUE(make_device_id("").starts_with("dev-"));
}

TEST(DeviceId, Rule) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a", true},
      {"0", true},
      {"office-pc-7k2q", true},
      {"a-", true},
      {std::string(40, 'a'), true},
      {std::string(41, 'a'), false},
      {"", false},
      {"-a", false},
      {"Ab", false},
      {"a_b", false},
      {"a.b", false},
      {"a b", false},
      {"\xC3\xA9", false},
  };
  for (const auto& [id, valid] : cases) {
    EXPECT_EQ(is_valid_device_id(id), valid) << id;
    auto status = validate_device_id(id);
    EXPECT_EQ(status.ok(), valid) << id;
    if (!valid) {
      EXPECT_EQ(status.error().message, "bad device id: " + id);
    }
  }
}

TEST(HostName, EnvironmentOrderAndBlanks) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;  // "*": the system's host name (or "desktop" when it has none)
  };
  const std::vector<Case> cases = {
      {{{"COMPUTERNAME", "PC-1"}, {"HOSTNAME", "h"}}, "PC-1"},
      {{{"COMPUTERNAME", "  "}, {"HOSTNAME", "h"}}, "desktop"},
      {{{"COMPUTERNAME", ""}}, "desktop"},
      {{{"COMPUTERNAME", " PC "}}, " PC "},
      {{{"HOSTNAME", " box "}}, " box "},
      {{{"HOSTNAME", "\t"}}, "desktop"},
      {{{"COMPUTERNAME", "\xFF"}, {"HOSTNAME", "h"}}, "h"},  // not text: the next one
      {{}, "*"},
  };
  char system[256] = {};
  ASSERT_EQ(::gethostname(system, sizeof system - 1), 0);
  const std::string system_name = system[0] != 0 ? system : "desktop";
  for (const auto& c : cases) {
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(host_name(env), c.want == "*" ? system_name : c.want);
  }
}

TEST(DeviceIdentity, MissingFileIsCreatedExactlyAndReadBack) {
  const fs::path folder = kvl::testing::make_temp_dir("dev") / "a" / "b";
  auto id = load_or_create_device(folder, "Büro \"PC\"");
  ASSERT_TRUE(id.ok()) << id.error().message;
  EXPECT_TRUE(id->starts_with("b-ro-pc-")) << *id;
  EXPECT_EQ(read_file(folder / "tavro-device.json"),
            "{\"dev\":\"" + *id + "\",\"host\":\"Büro \\\"PC\\\"\"}\n");
  EXPECT_EQ(load_or_create_device(folder, "other").value(), *id);
  // Beside it the record of the data folder, which holds the id too.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
  EXPECT_EQ(parse_machine_record(read_file(folder / "tavro-machine.json"))->dev, *id);
}

TEST(DeviceIdentity, AValidFileIsNeverRewritten) {
  const fs::path folder = kvl::testing::make_temp_dir("dev");
  const fs::path path = folder / "tavro-device.json";
  const std::string text = " {\"host\":\"x\",\"dev\":\"kept-0001\",\"extra\":[1]} ";
  write_file(path, text);
  const auto before = fs::last_write_time(path);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (auto keep : {std::optional<std::string>(), std::optional<std::string>("other-0002")}) {
    EXPECT_EQ(load_or_create_device(folder, "pc", keep).value(), "kept-0001");
  }
  EXPECT_EQ(fs::last_write_time(path), before);
  EXPECT_EQ(read_file(path), text);
}

TEST(DeviceIdentity, UnusableFilesAreReplaced) {
  const std::vector<std::string> texts = {
      "{\"dev\":\"Upper-0001\"}",
      "{\"dev\":\"" + std::string(41, 'a') + "\"}",
      "{\"dev\":12}",
      "{\"dev\":null}",
      "{\"dev\":\"\"}",
      "{\"dev\":\"-lead\"}",
      "{\"host\":\"pc\"}",
      "[]",
      "\"kept-0001\"",
      "",
      "\xEF\xBB\xBF{\"dev\":\"kept-0001\",\"host\":\"pc\"}\n",
      "{\"dev\":\"kept-0001\"",
      "{\"dev\":\"kept-0001\"} {}",
      "\xFF\xFE",
      std::string(100'000, '[') + std::string(100'000, ']'),
  };
  for (const auto& text : texts) {
    const fs::path folder = kvl::testing::make_temp_dir("dev");
    write_file(folder / "tavro-device.json", text);
    auto id = load_or_create_device(folder, "My PC");
    ASSERT_TRUE(id.ok()) << id.error().message;
    EXPECT_TRUE(id->starts_with("my-pc-")) << text.substr(0, 60);
    EXPECT_EQ(read_file(folder / "tavro-device.json"), identity_text(*id, "My PC"));
  }
}

TEST(DeviceIdentity, AKeptIdIsWrittenBackInsteadOfANewOne) {
  const fs::path folder = kvl::testing::make_temp_dir("dev");
  EXPECT_EQ(load_or_create_device(folder, "pc", "held-0001").value(), "held-0001");
  EXPECT_EQ(read_file(folder / "tavro-device.json"), identity_text("held-0001", "pc"));
  write_file(folder / "tavro-device.json", "garbage");
  EXPECT_EQ(load_or_create_device(folder, "pc", "held-0001").value(), "held-0001");
  // An invalid kept id is never written.
  EXPECT_TRUE(load_or_create_device(folder / "x", "pc", "Bad").value().starts_with("pc-"));
}

// The identity file keeps its two members and its bytes; which machine made it is a file of
// its own. Only a recorded machine that differs takes a new id: a renamed computer, a host
// name that reads differently, or a record not made yet keep the id.
TEST(DeviceIdentity, OnlyARecordedOtherMachineTakesANewIdAndTheOldIdIsRemembered) {
  const std::string here = machine_key("machine-a");
  const std::string there = machine_key("machine-b");
  auto record = [](const std::string& machine, const std::string& previous) {
    return "{\"machine\":\"" + machine + "\",\"previous\":[" + previous + "]}\n";
  };
  struct Case {
    std::string what;
    std::string file;
    std::optional<std::string> record;  // the machine record before; none: no file
    std::string machine;                // this machine's id
    std::optional<std::string> keep;    // the id the process already holds
    bool keeps_id;
    std::string machine_after;          // the record's machine afterwards
    std::vector<std::string> previous_after;
  };
  const std::string kept = "{\"dev\":\"kept-0001\",\"host\":\"desk\"}\n";
  const std::string older = "{\"dev\":\"kept-0001\",\"host\":\"desk\",\"machine\":\"";
  const std::vector<Case> cases = {
      {"no record, this host", kept, {}, "machine-a", {}, true, here, {}},
      {"no record, the host renamed", "{\"dev\":\"kept-0001\",\"host\":\"desk.localdomain\"}\n",
       {}, "machine-a", {}, true, here, {}},
      {"record of this machine", kept, record(here, ""), "machine-a", {}, true, here, {}},
      {"record of another machine", kept, record(there, ""), "machine-a", {}, false, here,
       {"kept-0001"}},
      {"record of another machine, earlier ids kept", kept, record(there, "\"first-0000\""),
       "machine-a", {}, false, here, {"first-0000", "kept-0001"}},
      {"no machine id here", kept, record(there, ""), "", {}, true, there, {}},
      {"no machine id here, no record", kept, {}, "", {}, true, "", {}},
      {"an older build's member of this machine", older + here + "\"}\n", {}, "machine-a", {}, true,
       here, {}},
      {"an older build's member of another machine", older + there + "\"}\n", {}, "machine-a", {},
       false, here, {"kept-0001"}},
      {"another machine while the process holds an id", kept, record(there, ""), "machine-a",
       std::string("held-0002"), false, here, {"kept-0001"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = kvl::testing::make_temp_dir("dev");
    write_file(folder / "tavro-device.json", c.file);
    if (c.record) write_file(folder / "tavro-machine.json", *c.record);
    auto id = load_or_create_device(folder, "pc", c.keep, c.machine);
    ASSERT_TRUE(id.ok()) << id.error().message;
    EXPECT_EQ(*id == "kept-0001", c.keeps_id) << *id;
    if (c.keeps_id) {
      EXPECT_EQ(read_file(folder / "tavro-device.json"), c.file);
    } else {
      EXPECT_TRUE(c.keep ? *id == *c.keep : id->starts_with("pc-")) << *id;
      // Exactly the two members and a newline: no machine member is written any more.
      EXPECT_EQ(read_file(folder / "tavro-device.json"), identity_text(*id, "pc"));
      EXPECT_EQ(previous_device_ids(folder, *id).back(), "kept-0001");
    }
    // The record names the machine, the data folder and the id; an older reader finds its two
    // members first.
    EXPECT_EQ(read_file(folder / "tavro-machine.json"),
              machine_record_text({c.machine_after, c.previous_after, *id, folder_key(folder), {}}));
    EXPECT_TRUE(read_file(folder / "tavro-machine.json").starts_with(R"({"machine":")"));
    // Read again on the same machine, under any host name: the id stays.
    EXPECT_EQ(load_or_create_device(folder, "laptop", std::nullopt, c.machine).value(), *id);
  }
  // The key is a hash: the machine id itself is never written.
  EXPECT_EQ(here.size(), 64u);
  EXPECT_EQ(here.find("machine-a"), std::string::npos);
  EXPECT_EQ(machine_key(""), "");
}

// A data folder is told by what it is (device and inode), not by its path: a copy beside the
// original on one machine takes a new id that continues the old one, the original and the same
// folder reached through a link keep theirs.
TEST(DeviceIdentity, ACopiedDataFolderOnOneMachineTakesANewIdAndTheOriginalKeepsIt) {
  const fs::path base = kvl::testing::make_temp_dir("dev-copy");
  const fs::path original = base / "original";
  const std::string id = load_or_create_device(original, "pc", std::nullopt, "machine-a").value();
  fs::copy(original, base / "copy", fs::copy_options::recursive);
  fs::create_directory_symlink(original, base / "link");

  const std::string copied = load_or_create_device(base / "copy", "pc", std::nullopt, "machine-a").value();
  EXPECT_NE(copied, id);
  EXPECT_EQ(previous_device_ids(base / "copy", copied), std::vector<std::string>{id});
  EXPECT_EQ(read_file(base / "copy" / "tavro-device.json"), identity_text(copied, "pc"));
  EXPECT_EQ(load_or_create_device(base / "copy", "pc", std::nullopt, "machine-a").value(), copied);
  for (const fs::path& same : {original, base / "link", fs::path(original.string() + "/.")}) {
    EXPECT_EQ(load_or_create_device(same, "pc", std::nullopt, "machine-a").value(), id) << same;
  }
  EXPECT_EQ(previous_device_ids(original, id), std::vector<std::string>{});

  // A record an older build made (no folder, no id) gains them and keeps the id.
  const fs::path older = base / "older";
  write_file(older / "tavro-device.json", identity_text("kept-0001", "pc"));
  write_file(older / "tavro-machine.json",
             R"({"machine":")" + machine_key("machine-a") + R"(","previous":["first-0000"]})" "\n");
  EXPECT_EQ(load_or_create_device(older, "pc", std::nullopt, "machine-a").value(), "kept-0001");
  auto gained = parse_machine_record(read_file(older / "tavro-machine.json"));
  ASSERT_TRUE(gained.has_value());
  EXPECT_EQ(gained->folder, folder_key(older));
  EXPECT_EQ(gained->dev, "kept-0001");
  EXPECT_EQ(gained->previous, std::vector<std::string>{"first-0000"});

  // A stop after the record of a change was written and before the identity file was: the
  // record's new id holds, the copy does not fall back to the original's.
  const fs::path stopped = base / "stopped";
  write_file(stopped / "tavro-device.json", identity_text(id, "pc"));
  write_file(stopped / "tavro-machine.json",
             machine_record_text({machine_key("machine-a"), {id}, "new-0002", folder_key(stopped), {}}));
  EXPECT_EQ(load_or_create_device(stopped, "pc", std::nullopt, "machine-a").value(), "new-0002");
  EXPECT_EQ(read_file(stopped / "tavro-device.json"), identity_text("new-0002", "pc"));
}

// A device number is handed out at mount time (a network or removable drive, a btrfs subvolume,
// an overlay): the same folder seen under another one after a restart keeps its id, so the
// previous ids do not grow by one at every boot. Another inode is another folder.
TEST(DeviceIdentity, ADataFolderKeepsItsIdWhenOnlyItsDeviceNumberChanged) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string& dev, const std::string& ino)> recorded;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"another device number", [](auto& dev, auto& ino) { return dev + "1:" + ino; }, true},
      {"another inode", [](auto& dev, auto& ino) { return dev + ":" + ino + "1"; }, false},
  };
  const fs::path base = kvl::testing::make_temp_dir("dev-remount");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = base / std::to_string(n++);
    const std::string id = load_or_create_device(folder, "pc", std::nullopt, "machine-a").value();
    const std::string here = folder_key(folder);
    const auto colon = here.find(':');
    ASSERT_NE(colon, std::string::npos);
    write_file(folder / "tavro-machine.json",
               machine_record_text({machine_key("machine-a"),
                                    {},
                                    id,
                                    c.recorded(here.substr(0, colon), here.substr(colon + 1)),
                                    {}}));
    for (int start = 0; start < 2; ++start) {
      const std::string now =
          load_or_create_device(folder, "pc", std::nullopt, "machine-a").value();
      EXPECT_EQ(now == id, c.kept);
      auto record = parse_machine_record(read_file(folder / "tavro-machine.json"));
      ASSERT_TRUE(record.has_value());
      EXPECT_EQ(record->folder, here);
      EXPECT_EQ(record->previous,
                c.kept ? std::vector<std::string>{} : std::vector<std::string>{id});
    }
  }
}

// The identity file lost or damaged in any way keeps the id the record holds; only then is the
// file written again, as a regular file in the link's or special file's place. The identity
// files are read without following a link, without waiting on a FIFO and with a small cap.
TEST(DeviceIdentity, ALostDamagedOrSpecialIdentityFileIsRestoredFromTheRecord) {
  const fs::path outside = kvl::testing::make_temp_dir("dev-outside");
  write_file(outside / "tavro-device.json", identity_text("other-0009", "pc"));
  write_file(outside / "tavro-machine.json",
             machine_record_text({machine_key("machine-b"), {}, "other-0009", folder_key(outside), {}}));
  struct Case {
    std::string what;
    std::string file;  // tavro-device.json or tavro-machine.json
    std::function<void(const fs::path&)> damage;
  };
  auto text = [](std::string content) {
    return [content](const fs::path& path) { write_file(path, content); };
  };
  auto fifo = [](const fs::path& path) {
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  };
  auto link_to = [&](const std::string& name) {
    return [&outside, name](const fs::path& path) {
      fs::remove(path);
      fs::create_symlink(outside / name, path);
    };
  };
  const std::vector<Case> cases = {
      {"removed", "tavro-device.json", [](const fs::path& path) { fs::remove(path); }},
      {"a byte-order mark", "tavro-device.json",
       [](const fs::path& path) { write_file(path, "\xEF\xBB\xBF" + read_file(path)); }},
      {"a wrong type", "tavro-device.json", text("{\"dev\":[\"x\"],\"host\":\"pc\"}\n")},
      {"torn", "tavro-device.json", text("{\"dev\":\"pc-")},
      {"empty", "tavro-device.json", text("")},
      {"too large", "tavro-device.json",
       [](const fs::path& path) { write_file(path, std::string(100'000, ' ') + read_file(path)); }},
      {"a FIFO", "tavro-device.json", fifo},
      {"a link to another identity", "tavro-device.json", link_to("tavro-device.json")},
      {"a dangling link", "tavro-device.json",
       [](const fs::path& path) {
         fs::remove(path);
         fs::create_symlink(path.parent_path() / "nowhere", path);
       }},
      {"a FIFO as the record", "tavro-machine.json", fifo},
      {"a link to another machine's record", "tavro-machine.json", link_to("tavro-machine.json")},
      {"a record of 200 MiB", "tavro-machine.json",
       [](const fs::path& path) { fs::resize_file(path, 200ull << 20); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = kvl::testing::make_temp_dir("dev");
    const std::string id = load_or_create_device(folder, "pc", std::nullopt, "machine-a").value();
    const std::string record_before = read_file(folder / "tavro-machine.json");
    c.damage(folder / c.file);
    auto again = load_or_create_device(folder, "pc", std::nullopt, "machine-a");
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(*again, id);
    for (const char* name : {"tavro-device.json", "tavro-machine.json"}) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / name))) << name;
    }
    EXPECT_EQ(read_file(folder / "tavro-device.json"), identity_text(id, "pc"));
    EXPECT_EQ(read_file(folder / "tavro-machine.json"), record_before);
    EXPECT_EQ(previous_device_ids(folder, id), std::vector<std::string>{});
  }
  EXPECT_EQ(read_file(outside / "tavro-device.json"), identity_text("other-0009", "pc"));
}

TEST(MachineId, TheFirstReadableNonBlankFileWithoutWaitingOnAFifo) {
  const fs::path folder = kvl::testing::make_temp_dir("machine");
  write_file(folder / "blank", " \n");
  write_file(folder / "id", "0123abcd\n");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0666), 0);
  const std::vector<std::pair<std::vector<fs::path>, std::string>> cases = {
      {{folder / "id"}, "0123abcd"},
      {{folder / "missing", folder / "id"}, "0123abcd"},
      {{folder / "blank", folder / "fifo", folder / "id"}, "0123abcd"},
      {{folder / "missing", folder / "blank"}, ""},
      {{}, ""},
  };
  for (const auto& [files, want] : cases) EXPECT_EQ(platform::machine_id(files), want);
}

TEST(DeviceIdentity, UnreadableOrUnwritableFilesAreErrorsAndNothingIsWritten) {
  const fs::path folder = kvl::testing::make_temp_dir("dev");
  fs::create_directories(folder / "tavro-device.json");  // a folder in its place
  auto id = load_or_create_device(folder, "pc");
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().message,
            (folder / "tavro-device.json").string() + ": Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(folder / "tavro-device.json"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  write_file(folder / "plain", "x");  // the data folder is a file: the write fails, then succeeds
  auto blocked = load_or_create_device(folder / "plain", "pc");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message,
            (folder / "plain" / "tavro-device.json").string() + ": Not a directory (os error 20)");
  fs::remove(folder / "plain");
  EXPECT_TRUE(load_or_create_device(folder / "plain", "pc").ok());

  if (::geteuid() != 0) {
    const fs::path locked = kvl::testing::make_temp_dir("dev");
    write_file(locked / "tavro-device.json", identity_text("kept-0001", "pc"));
    ::chmod((locked / "tavro-device.json").c_str(), 0);
    auto denied = load_or_create_device(locked, "pc");
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error().message,
              (locked / "tavro-device.json").string() + ": Permission denied (os error 13)");
    ::chmod((locked / "tavro-device.json").c_str(), 0644);
    EXPECT_EQ(read_file(locked / "tavro-device.json"), identity_text("kept-0001", "pc"));
  }
}

TEST(DeviceIdentity, ThreadsCreatingAtOnceGetOneId) {
  for (int round = 0; round < 10; ++round) {
    const fs::path folder = kvl::testing::make_temp_dir("dev");
    std::vector<std::string> ids(8);
    std::vector<std::thread> threads;
    for (auto& id : ids) {
      threads.emplace_back([&] { id = load_or_create_device(folder, "pc").value(); });
    }
    for (auto& t : threads) t.join();
    for (const auto& id : ids) ASSERT_EQ(id, ids[0]);
  }
}

TEST(DeviceIdentity, OpenDeviceUsesTheDevicesHostAndKeepsTheClocksId) {
  kvl::testing::TestDevice device(kvl::testing::make_temp_dir("dev"));
  device.host = "Laptop.local";
  const auto context = device.context("/unused");
  auto first = open_device(context);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->starts_with("laptop-")) << *first;
  {
    auto guard = device.env.clock->lock();
    ASSERT_TRUE(guard.ok());
    ASSERT_TRUE(guard->adopt_device(context).ok());
    EXPECT_EQ(guard->device_id(), *first);
  }
  // The file goes away while the clock holds the id: it comes back with the same id.
  fs::remove(device.data / "tavro-device.json");
  EXPECT_EQ(open_device(context).value(), *first);
  EXPECT_EQ(read_file(device.data / "tavro-device.json"), identity_text(*first, "Laptop.local"));
}

}  // namespace
}  // namespace kvl::sync
