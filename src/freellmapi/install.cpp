/*
 * Downloads the gateway's release manifest, picks the setup program's entry and streams that file
 * through SHA-512 to compare it with the manifest's hash, reporting progress and the outcome only
 * through the install job record. fla_install claims the record with begin_install_job and runs
 * install_gateway on a detached thread. install_gateway runs run_job, which builds the HTTP client
 * from the current limits, fetches and parses the manifest, then hands the chosen entry to
 * check_installer. The limits are state shared behind a mutex, so tests can shorten them before a
 * job starts. check_installer ends every run with a failure text, so the finished record carries
 * an error.
 */
#include "freellmapi/install.h"

#include <openssl/evp.h>

#include <charconv>
#include <memory>
#include <mutex>
#include <thread>

#include "freellmapi/gateway.h"
#include "lib/endpoints.h"
#include "lib/http_client.h"
#include "lib/text.h"

namespace kvl::freellmapi {
namespace {

// Base used unless endpoint_base gives another for "freellmapi-release"; the manifest and the
// installer are both fetched relative to it.
constexpr std::string_view kReleaseDefault =
    "https://github.com/freellmapi/freellmapi/releases/latest/download";
// Failure text when pick_installer finds no usable entry in the manifest.
constexpr std::string_view kNoInstallerText = "설치 파일 정보를 찾지 못했습니다";
// Cap on the manifest body, 1 MiB; the installer download has its own, larger cap in
// InstallLimits.
constexpr size_t kManifestMaxBytes = 1024 * 1024;
// The whole download, however slow yet steady; the stall limit ends a dead one sooner.
constexpr std::chrono::hours kDownloadDeadline{1};

// Guards g_limits, which the job thread reads while tests may replace it.
std::mutex g_limits_mutex;
InstallLimits g_limits;

// A loopback http address is allowed only where a test put it in place of the release.
bool trusted_release_base(std::string_view base) {
  // Any other scheme, or a plain http base that is not loopback, makes run_job refuse before any
  // request is sent.
  return base.starts_with("https://") || base.starts_with("http://127.0.0.1:");
}

bool plain_file_name(std::string_view name) {
  // Accepts only a single name: no separator of either kind, no "..", no NUL and no ':'.
  return !name.empty() && name != "." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && name.find(':') == std::string_view::npos;
}

// Reads the manifest's size. A leading '+' is allowed, and empty, signed, overflowing or trailing
// text all read as 0; for example "+42" gives 42 and "12x" gives 0.
uint64_t read_size(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

std::string base64(const unsigned char* data, size_t size) {
  // Sized for padded output: a 64-byte SHA-512 digest gives 4*((64+2)/3) = 88 characters ending in
  // "==", the form the manifest's sha512 is compared against.
  std::string out(4 * ((size + 2) / 3), '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Lets unique_ptr free the digest context on every return path of check_installer.
struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// For example 25, 2,500,000 and 10,000,000 give 25% with 2/10MB; megabytes are decimal and rounded
// down.
std::string progress_text(uint64_t percent, uint64_t received, uint64_t size) {
  return "내려받는 중 " + std::to_string(percent) + "% (" + std::to_string(received / 1000000) +
         "/" + std::to_string(size / 1000000) + "MB)";
}

constexpr std::string_view kWindowsOnlyText =
    "Windows 용 설치 파일이라 이 시스템에서는 설치할 수 없습니다";

// Fetches the installer only to hash it, piece by piece as it arrives: nothing of it is kept,
// written or run on this system. Ends with the job's failure text in every case, the Windows
// text when the download is the release's own file.
CommandError check_installer(http::Client& client, const std::string& release,
                             const ReleaseFile& file, const InstallLimits& limits) {
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha512(), nullptr) != 1) {
    return CommandError::other("network: SHA-512 unavailable");
  }
  // Last percent reported; it starts empty so that 0% is still written once.
  std::optional<uint64_t> shown;
  uint64_t received = 0;
  std::string first_bytes;
  bool too_large = false;
  bool windows_program = false;
  long status = 0;
  // Records the status as soon as the headers arrive, so on_data can refuse the body of a non-2xx
  // reply.
  auto on_head = [&status](const http::Response& head) { status = head.status; };
  auto on_data = [&](std::string_view piece) {
    if (status < 200 || status > 299) return false;  // an error page is not read
    // Compared against the remaining allowance: received never exceeds the cap, so the difference
    // cannot wrap.
    if (piece.size() > limits.max_download_bytes - received) {
      too_large = true;
      return false;
    }
    // A Windows program cannot run here; nothing more is fetched once its "MZ" is seen.
    if (first_bytes.size() < 2) {
      first_bytes.append(piece.substr(0, 2 - first_bytes.size()));
      if (first_bytes == "MZ") {
        windows_program = true;
        return false;
      }
    }
    received += piece.size();
    EVP_DigestUpdate(digest.get(), piece.data(), piece.size());
    // Measured against the manifest's size; a size of 0 keeps the percent at 0.
    uint64_t percent = file.size == 0 ? 0 : received * 100 / file.size;
    // Writes the record only when the whole percent changes, not for every piece.
    if (shown != percent) {
      shown = percent;
      set_install_job(progress_text(percent, received, file.size), "", false);
    }
    return true;
  };
  auto request = http::Request::get(release + "/" + file.url);
  auto reply = client.send_streaming(request, on_data, on_head);
  // The flags come before the reply, so a transfer that on_data stopped reports why it stopped
  // rather than the client's own outcome.
  if (too_large) return CommandError::other("network: download too large");
  if (windows_program) return CommandError::other(std::string(kWindowsOnlyText));
  if (!reply) return reply.error();
  if (reply->status < 200 || reply->status > 299) {
    return CommandError::other("내려받기 실패 HTTP " + http_status_text(reply->status));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_size = 0;
  EVP_DigestFinal_ex(digest.get(), md, &md_size);
  // Compared as base64 text, so the manifest's hash must be in the standard padded encoding.
  if (base64(md, md_size) != file.sha512) {
    return CommandError::other("받은 파일의 해시가 릴리스 정보와 다릅니다 — 설치하지 않았습니다");
  }
  // Even a matching hash ends the job with the Windows text, because the file is neither kept nor
  // run here.
  return CommandError::other(std::string(kWindowsOnlyText));
}

// Reads the limits once, so a change made during a job applies only to the next one.
Status run_job() {
  InstallLimits limits = install_limits();
  http::ClientOptions options;
  options.total_timeout = kDownloadDeadline;
  // Lifted so the client does not cut off the installer's body; check_installer enforces
  // max_download_bytes itself.
  options.max_body_bytes = SIZE_MAX;  // the download keeps its own cap
  options.https_redirects_only = true;
  options.ca_file = limits.ca_file;
  // Ends a transfer that stays below stall_bytes_per_second for stall_window, well before the
  // one-hour deadline.
  options.low_speed =
      http::ClientOptions::LowSpeed{limits.stall_bytes_per_second, limits.stall_window};
  auto client = http::Client::create(options);
  if (!client) return CommandError::other("network: " + client.error().message);

  std::string release = endpoint_base("freellmapi-release", kReleaseDefault);
  if (!trusted_release_base(release)) {
    return CommandError::other("network: the release address must use https");
  }
  auto manifest_request = http::Request::get(release + "/latest.yml");
  manifest_request.max_body_bytes = kManifestMaxBytes;
  auto manifest = client->send(manifest_request);
  if (!manifest) return manifest.error();
  auto file = pick_installer(parse_release_manifest(manifest->body));
  if (!file) return CommandError::other(std::string(kNoInstallerText));
  return check_installer(*client, release, *file, limits);
}

}  // namespace

// Reads the manifest line by line, not as YAML. A "- url:" line starts an entry, and indented
// sha512 and size lines fill the latest one. Indented lines before any entry are ignored, CRLF
// endings are accepted, and an entry with no hash line keeps an empty sha512.
std::vector<ReleaseFile> parse_release_manifest(std::string_view text) {
  std::vector<ReleaseFile> files;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view trimmed = trim(line);
    if (trimmed.starts_with("- url:")) {
      files.push_back({std::string(trim(trimmed.substr(6))), "", 0});
    } else if (line.starts_with(' ') && !files.empty()) {
      if (trimmed.size() > 6 && trimmed.starts_with("sha512:")) {
        files.back().sha512 = std::string(trim(trimmed.substr(7)));
      } else if (trimmed.starts_with("size:")) {
        files.back().size = read_size(trim(trimmed.substr(5)));
      }
    }
  }
  return files;
}

// Stops at the first entry that has a hash, "Setup" in its url and an .exe ending. If that entry
// is not a plain name, no later entry is tried.
std::optional<ReleaseFile> pick_installer(const std::vector<ReleaseFile>& files) {
  for (const auto& f : files) {
    if (f.sha512.empty() || f.url.find("Setup") == std::string::npos || !f.url.ends_with(".exe")) {
      continue;
    }
    if (!plain_file_name(f.url)) return std::nullopt;
    return f;
  }
  return std::nullopt;
}

InstallLimits install_limits() {
  std::lock_guard lock(g_limits_mutex);
  return g_limits;
}

void set_install_limits(const InstallLimits& limits) {
  std::lock_guard lock(g_limits_mutex);
  g_limits = limits;
}

// Turns run_job's outcome into the final record, marked done; the error text comes from
// command_error_text.
void install_gateway() {
  auto outcome = run_job();
  if (outcome) {
    set_install_job("✅ 설치하고 연결했습니다", "", true);
  } else {
    set_install_job("", command_error_text(outcome.error()), true);
  }
}

void fla_install() {
  // While a job is already running, its record is left as it is and nothing starts.
  if (!begin_install_job("설치 정보를 받는 중…")) return;
  // Not a dispatcher task: closing the program must not wait for a download.
  std::thread(install_gateway).detach();
}

}  // namespace kvl::freellmapi
