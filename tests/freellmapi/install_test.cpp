// The install job: the manifest, the checked download, the installer and the wait, against the
// fake release location and the fake gateway it installs.
#include "freellmapi/install.h"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/freellmapi/fake_release.h"
#include "fakes/tls_server.h"
#include "freellmapi/commands.h"
#include "freellmapi/gateway.h"
#include "gateway_env.h"
#include "support/dispatch.h"

namespace kvl::freellmapi {
namespace {

// A line joins the last url only when it is indented with spaces, so the tab line and the sha512
// before any url are dropped. Values are trimmed of CR and spaces, and "+1234" reads as 1234. A
// size of "12x" or one past the integer range gives 0, and an empty sha512 gives "".
TEST(ReleaseManifest, LinesBelongToTheLastUrlOnlyWhenIndentedBySpaces) {
  std::string text =
      "  sha512: before-any-url\n"
      "version: 1.0.0\r\n"
      "files:\n"
      "  - url: A-Setup-1.0.exe \r\n"
      "    sha512: aGFzaA==\r\n"
      "    size: +1234\n"
      "\tsize: 99\n"
      "sha512: top-level\n"
      "  - url: b.blockmap\n"
      "    size: 12x\n"
      "    sha512:\n"
      "- url: c.exe\n"
      "    size: 99999999999999999999999\n"
      "path: A-Setup-1.0.exe\n";
  EXPECT_EQ(parse_release_manifest(text),
            (std::vector<ReleaseFile>{
                {"A-Setup-1.0.exe", "aGFzaA==", 1234}, {"b.blockmap", "", 0}, {"c.exe", "", 0}}));
}

// The first entry with a hash whose name matches "-Setup" and ".exe" case by case wins. Unhashed
// entries, other letter cases, ".zip" endings and names with "..", "/" or "\" are skipped.
TEST(ReleaseManifest, TheInstallerIsTheFirstHashedSetupExeWithAPlainName) {
  struct Case {
    std::vector<ReleaseFile> files;
    std::optional<std::string> picked;
  } cases[] = {
      {{{"X-Setup.exe", "", 1}, {"Y-Setup-2.exe", "h", 1}}, "Y-Setup-2.exe"},
      {{{"x-setup.exe", "h", 1}, {"X-Setup.EXE", "h", 1}, {"Setup.exe.zip", "h", 1}}, std::nullopt},
      {{{"../X-Setup.exe", "h", 1}}, std::nullopt},
      {{{"/tmp/X-Setup.exe", "h", 1}}, std::nullopt},
      {{{"dir/X-Setup.exe", "h", 1}}, std::nullopt},
      {{{"dir\\X-Setup.exe", "h", 1}}, std::nullopt},
      {{{"X..Setup.exe", "h", 1}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto picked = pick_installer(c.files);
    // The first file's url labels each row.
    EXPECT_EQ(picked ? std::optional(picked->url) : std::nullopt, c.picked) << c.files.front().url;
  }
}

// With no gateway answering, only a program the installer starts could answer. The observer runs
// on the job's thread, so texts are collected under a mutex.
class InstallJobTest : public GatewayEnv {
 protected:
  void SetUp() override {
    GatewayEnv::SetUp();
    no_gateway();  // only the installed program answers
    register_freellmapi_commands(dispatcher);
    set_install_job_observer([this](const InstallJob& job) {
      std::lock_guard lock(seen_mutex);
      seen.push_back(job.text);
    });
  }
  void TearDown() override {
    // The observer is cleared first so that no later job update calls into a destroyed fixture.
    set_install_job_observer({});
    quit_started_gateway(root / "roaming");
    set_install_limits(InstallLimits{});
    GatewayEnv::TearDown();
  }
  // Runs one job against a release variant; answers the final record and every text seen.
  InstallJob install(const std::string& variant) {
    // The release fake serves the named variant and a copy of the fake gateway as its installer.
    fakes::FakeRelease release(variant, KVL_FAKE_FREELLMAPI);
    EXPECT_TRUE(release.start());
    set_endpoint_override("freellmapi-release", release.url());
    {
      std::lock_guard lock(seen_mutex);
      seen.clear();
    }
    return run_job();
  }
  // Starts a job and waits for its end.
  InstallJob run_job() {
    // fla_install answers "null" at once, and the job is then polled every 2 ms for up to 40
    // seconds.
    Answer a = start_command(dispatcher, "fla_install", json::object()).get();
    EXPECT_EQ(a.body, "null");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (std::chrono::steady_clock::now() < deadline) {
      auto job = install_job();
      if (job && job->done) return *job;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "the job never ended";
    // A default record lets the test's own expectations fail rather than hang.
    return {};
  }
  bool marker() const { return std::filesystem::exists(root / "local" / "fake-installer-ran"); }
  // Whatever the job left in the private runtime folder, where a download would go.
  std::vector<std::string> left_behind() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root / "runtime")) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  NullHost host;
  Dispatcher dispatcher{host};
  std::mutex seen_mutex;
  std::vector<std::string> seen;
};

constexpr const char* kWindowsOnly = "Windows 용 설치 파일이라 이 시스템에서는 설치할 수 없습니다";

// The hash matches, yet the job ends with the Windows-only text: nothing is written, run or
// stored.
TEST_F(InstallJobTest, AMatchingInstallerIsHashedButNeitherWrittenNorRun) {
  // The fake release's installer is a shell script whose hash the manifest holds.
  InstallJob job = install("ok");
  EXPECT_EQ(job.text, "");
  EXPECT_EQ(job.error, kWindowsOnly);
  EXPECT_FALSE(marker());
  EXPECT_EQ(left_behind(), std::vector<std::string>{});
  EXPECT_FALSE(secret(kGatewayKeyAccount));
  // Percent text once per whole percent: one chunk of a small file gives one line.
  EXPECT_EQ(seen, (std::vector<std::string>{"설치 정보를 받는 중…", "내려받는 중 100% (0/0MB)", ""}));
}

// With no size in the manifest the percent cannot grow, so every progress line reads 0%.
TEST_F(InstallJobTest, WithoutASizeTheProgressStaysAtZero) {
  InstallJob job = install("size0");
  EXPECT_TRUE(job.done);
  EXPECT_EQ(seen[1], "내려받는 중 0% (0/0MB)");
  for (const auto& text : seen) {
    if (text.starts_with("내려받는 중")) {
      EXPECT_EQ(text, "내려받는 중 0% (0/0MB)");
    }
  }
}

// Each variant stops before anything runs, and only the hash mismatch has its own text.
TEST_F(InstallJobTest, EveryDownloadEndsTheJobWithItsTextAndInstallsNothing) {
  struct Case {
    const char* variant;
    std::string error;
  } cases[] = {
      {"badhash", "받은 파일의 해시가 릴리스 정보와 다릅니다 — 설치하지 않았습니다"},
      {"mz", kWindowsOnly},
      {"exit2", kWindowsOnly},
      {"hang", kWindowsOnly},
  };
  for (const auto& c : cases) {
    InstallJob job = install(c.variant);
    EXPECT_TRUE(job.done);
    EXPECT_EQ(job.text, "");
    EXPECT_EQ(job.error, c.error) << c.variant;
    EXPECT_FALSE(marker()) << c.variant;
    EXPECT_EQ(left_behind(), std::vector<std::string>{}) << c.variant;
  }
}

// A download slower than 1024 bytes per second across a one-second window ends with a network
// error. A 64-byte cap turns the ok release's installer away as too large.
TEST_F(InstallJobTest, StallsAndOversizeDownloadsEndTheJob) {
  InstallLimits limits;
  limits.stall_window = std::chrono::seconds(1);
  limits.stall_bytes_per_second = 1024;
  set_install_limits(limits);
  InstallJob stalled = install("stall");
  EXPECT_TRUE(stalled.error.starts_with("network: ")) << stalled.error;

  limits.max_download_bytes = 64;
  set_install_limits(limits);
  InstallJob big = install("ok");
  EXPECT_EQ(big.error, "network: download too large");
  EXPECT_FALSE(marker());
}

// A job marked as running makes a second fla_install answer "null" and leave it untouched, while a
// finished job does not block a new one.
TEST_F(InstallJobTest, ASecondInstallWhileOneRunsChangesNothing) {
  set_install_job("내려받는 중 5% (1/20MB)", "", false);
  EXPECT_EQ(start_command(dispatcher, "fla_install", json::object()).get().body, "null");
  EXPECT_EQ(install_job()->text, "내려받는 중 5% (1/20MB)");
  set_install_job("", "old failure", true);
  InstallJob job = install("exit2");  // a finished job does not block the next
  EXPECT_EQ(job.error, kWindowsOnly);
}

TEST_F(InstallJobTest, AnHttpsReleaseNeverFollowsARedirectToPlainHttp) {
  // The plain fake would serve everything; the job must never reach it.
  fakes::RecordingServer plain;
  plain.get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("MZ", "application/octet-stream");
  });
  ASSERT_TRUE(plain.start());
  const std::string manifest =
      "version: 1.0.0\nfiles:\n  - url: X-Setup-1.0.exe\n    sha512: aGFzaA==\n    size: 2\n";
  // One run redirects the manifest and the other redirects the installer download.
  for (const std::string moved : {"/latest.yml", "/X-Setup-1.0.exe"}) {
    SCOPED_TRACE(moved);
    fakes::TlsServer release;
    release.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      if (req.path == moved) {
        res.set_redirect(plain.url() + req.path);
      } else if (req.path == "/latest.yml") {
        res.set_content(manifest, "text/yaml");
      } else {
        res.status = 404;
      }
    });
    ASSERT_TRUE(release.start());
    set_endpoint_override("freellmapi-release", release.url());
    InstallLimits limits;
    // The TLS fake's CA file lets the job accept its certificate, so only the redirect decides the
    // result.
    limits.ca_file = release.ca_file();
    set_install_limits(limits);
    InstallJob job = run_job();
    EXPECT_TRUE(job.done);
    EXPECT_EQ(job.error, "network: refused a redirect from https to another protocol");
    // No request reached the plain server.
    EXPECT_EQ(plain.targets(), std::vector<std::string>{});
    EXPECT_FALSE(marker());
    EXPECT_EQ(left_behind(), std::vector<std::string>{});
  }
}

TEST_F(InstallJobTest, AReleaseWithoutAnInstallerAndAPlainHttpReleaseAreRefused) {
  fakes::RecordingServer empty;
  empty.get("/latest.yml", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("Not Found", "text/plain");
  });
  ASSERT_TRUE(empty.start());
  set_endpoint_override("freellmapi-release", empty.url());
  // The earlier job is marked finished, because a running one would make fla_install change
  // nothing.
  set_install_job("", "", true);
  (void)start_command(dispatcher, "fla_install", json::object()).get();
  // This polls for up to 2000 × 5 ms = 10 seconds.
  for (int i = 0; i < 2000 && !install_job()->done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(install_job()->error, "설치 파일 정보를 찾지 못했습니다");

  // A plain-http release address ends the job with the https error.
  set_endpoint_override("freellmapi-release", "http://example.invalid/releases");
  set_install_job("", "", true);
  (void)start_command(dispatcher, "fla_install", json::object()).get();
  for (int i = 0; i < 2000 && !install_job()->done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(install_job()->error, "network: the release address must use https");
}

}  // namespace
}  // namespace kvl::freellmapi
