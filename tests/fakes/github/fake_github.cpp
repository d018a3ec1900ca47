/*
 * Keeps repositories, branches and files in maps guarded by one mutex, and answers the GitHub
 * contents and repository routes from them. Each repository request first goes through
 * intercepted, which counts it and may answer it with a queued fault or a token refusal. Only
 * after that do contents_get, contents_put or repo_get run. The C++ setters and POST "/__control"
 * change the same state, so tests and browser pages can arrange the same scenarios. Blob shas come
 * from git_blob_sha, and file bodies use a hand-written base64 with GitHub's line breaks.
 */
#include "fakes/github/fake_github.h"

#include <openssl/sha.h>

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

namespace kvl::fakes {
namespace {

using nlohmann::json;

// Files larger than this are answered with encoding "none" and empty content; raw mode still
// returns their bytes.
constexpr size_t kInlineLimit = 1024 * 1024;
constexpr size_t kListingEntries = 1000;
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// GitHub breaks the base64 of a file into lines of 60 characters.
std::string base64_lines(const std::string& bytes) {
  std::string out;
  size_t column = 0;
  // Padding characters count toward the 60-column lines like any other character.
  auto put = [&](char c) {
    out += c;
    if (++column == 60) {
      out += '\n';
      column = 0;
    }
  };
  auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift : {18, 12, 6, 0}) put(kAlphabet[(v >> shift) & 63]);
  }
  // A 1-byte tail gives two characters and "==", and a 2-byte tail gives three characters and "=",
  // so every group is 4 characters. For example, 61 bytes give 80 characters split 60 + 20.
  if (size_t rest = bytes.size() - i) {
    uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    put('=');
  }
  // The output ends with a newline unless it is empty; when the last line is full, put has already
  // added it.
  if (column != 0) out += '\n';
  return out;
}

// Decodes standard base64, skipping '=', CR and LF wherever they appear; any other character
// outside the alphabet makes it answer nullopt.
std::optional<std::string> base64_read(const std::string& text) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=' || c == '\n' || c == '\r') continue;
    size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // Each 6-bit character adds to the bit count, and a byte is taken once 8 bits are held. For
    // "QQ==", 'Q' and 'Q' give 12 bits, so one byte comes out; the 4 bits left over are dropped.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

void answer_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

void not_found(httplib::Response& res) {
  answer_json(res, 404,
              {{"message", "Not Found"},
               {"documentation_url", "https://docs.github.com/rest"},
               {"status", "404"}});
}

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool wants_raw(const httplib::Request& req) {
  size_t count = req.get_header_value_count("Accept");
  for (size_t i = 0; i < count; ++i) {
    if (req.get_header_value("Accept", i).find("application/vnd.github.raw") !=
        std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string git_blob_sha(const std::string& text) {
  // The NUL is appended through std::string(1, '\0') because a string literal would end at it. For
  // "hi", the bytes hashed are "blob 2", a NUL, then "hi".
  std::string data = "blob " + std::to_string(text.size()) + std::string(1, '\0') + text;
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Only the three repository routes go through intercepted, so requests to "/__control", "/__files"
// and the request log never use up a fault number.
FakeGitHub::FakeGitHub() {
  server_.serve_request_log();
  // "/?" lets ".../contents" with nothing after it reach the root listing with an empty path,
  // while PUT needs a non-empty path.
  server_.get(R"(/repos/([^/]+)/([^/]+)/contents/?(.*))",
              [this](const httplib::Request& req, httplib::Response& res) {
                if (!intercepted(req, res)) contents_get(req, res);
              });
  server_.put(R"(/repos/([^/]+)/([^/]+)/contents/(.+))",
              [this](const httplib::Request& req, httplib::Response& res) {
                if (!intercepted(req, res)) contents_put(req, res);
              });
  server_.get(R"(/repos/([^/]+)/([^/]+))",
              [this](const httplib::Request& req, httplib::Response& res) {
                if (!intercepted(req, res)) repo_get(req, res);
              });
  server_.post("/__control", [this](const httplib::Request& req, httplib::Response& res) {
    bool ok = control(req.body);
    answer_json(res, ok ? 200 : 400, {{"ok", ok}});
  });
  server_.get("/__files", [this](const httplib::Request& req, httplib::Response& res) {
    json out = json::object();
    for (const auto& [path, text] :
         files(req.get_param_value("repo"), req.get_param_value("branch"))) {
      out[path] = text;
    }
    answer_json(res, 200, out);
  });
}

bool FakeGitHub::start(int port) {
  // Enough workers that a held request never blocks the ones after it.
  server_.set_worker_threads(16);
  return server_.start(port);
}

FakeGitHub::Branch& FakeGitHub::branch_of(const std::string& repo, const std::string& branch) {
  // operator[] creates the repository and the branch if they are missing, so callers that must not
  // create them check knows first.
  return repos_[repo][branch];
}

bool FakeGitHub::knows(const std::string& repo) const {
  return meta_.contains(repo) || repos_.contains(repo);
}

void FakeGitHub::add_repo(const std::string& full_name, std::string meta_json) {
  std::lock_guard lock(mutex_);
  meta_[full_name] = std::move(meta_json);
}

std::string FakeGitHub::put(const std::string& repo, const std::string& branch,
                            const std::string& path, std::string text) {
  std::lock_guard lock(mutex_);
  Branch& b = branch_of(repo, branch);
  std::string sha = git_blob_sha(text);
  // A file put from C++ counts as a commit, so it can also overtake a delayed PUT that is in
  // flight.
  b.files[path] = Blob{std::move(text), sha};
  ++b.commits;
  return sha;
}

void FakeGitHub::remove(const std::string& repo, const std::string& branch,
                        const std::string& path) {
  std::lock_guard lock(mutex_);
  branch_of(repo, branch).files.erase(path);
}

std::optional<std::string> FakeGitHub::file(const std::string& repo, const std::string& branch,
                                            const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto r = repos_.find(repo);
  if (r == repos_.end()) return std::nullopt;
  auto b = r->second.find(branch);
  if (b == r->second.end()) return std::nullopt;
  auto f = b->second.files.find(path);
  if (f == b->second.files.end()) return std::nullopt;
  return f->second.text;
}

std::map<std::string, std::string> FakeGitHub::files(const std::string& repo,
                                                     const std::string& branch) const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::string> out;
  auto r = repos_.find(repo);
  if (r == repos_.end()) return out;
  auto b = r->second.find(branch);
  if (b == r->second.end()) return out;
  for (const auto& [path, blob] : b->second.files) out[path] = blob.text;
  return out;
}

int FakeGitHub::commits(const std::string& repo, const std::string& branch) const {
  std::lock_guard lock(mutex_);
  auto r = repos_.find(repo);
  if (r == repos_.end()) return 0;
  auto b = r->second.find(branch);
  return b == r->second.end() ? 0 : b->second.commits;
}

void FakeGitHub::require_token(std::string token) {
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
}

void FakeGitHub::fail_request(int nth, int status, std::string body) {
  std::lock_guard lock(mutex_);
  // Faults are keyed by absolute request number. If served_ is 5, fail_request(1, ...) stores key
  // 6, which the very next counted request takes; a second call with the same nth replaces the
  // first.
  faults_[served_ + nth] = Fault{status, std::move(body), false, ""};
}

void FakeGitHub::hang_request(int nth) {
  std::lock_guard lock(mutex_);
  faults_[served_ + nth] = Fault{0, "", true, ""};
}

void FakeGitHub::redirect_request(int nth, int status, std::string location) {
  std::lock_guard lock(mutex_);
  faults_[served_ + nth] = Fault{status, "", false, std::move(location)};
}

void FakeGitHub::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

void FakeGitHub::delete_after_listing(const std::string& repo, const std::string& branch,
                                      const std::string& path) {
  std::lock_guard lock(mutex_);
  // Stored as one string so that contents_get can match the repository, branch and folder prefix
  // with plain comparisons.
  delete_after_listing_.push_back(repo + "@" + branch + ":" + path);
}

void FakeGitHub::set_commit_delay_ms(int ms) {
  std::lock_guard lock(mutex_);
  commit_delay_ms_ = ms;
}

bool FakeGitHub::control(const std::string& json_text) {
  // Parsing without exceptions turns malformed text into a discarded value, which is not an object
  // and so answers false.
  json c = json::parse(json_text, nullptr, false);
  if (!c.is_object()) return false;
  // Keys are applied in this fixed order. If a later key throws or fails, the changes from earlier
  // keys stay in place while the answer is still false.
  try {
    if (c.contains("failAt")) {
      const json& f = c["failAt"];
      fail_request(f.at("n").get<int>(), f.at("status").get<int>(), f.value("body", ""));
    }
    if (c.contains("hangAt")) hang_request(c["hangAt"].get<int>());
    if (c.contains("commitDelayMs")) set_commit_delay_ms(c["commitDelayMs"].get<int>());
    if (c.contains("token")) require_token(c["token"].get<std::string>());
    if (c.contains("deleteAfterListing")) {
      std::string target = c["deleteAfterListing"].get<std::string>();
      size_t at = target.find('@');
      // The branch runs from the first '@' to the first ':' after it. For example,
      // "o/r@main:docs/a.md" gives "o/r", "main" and "docs/a.md".
      size_t colon = target.find(':', at == std::string::npos ? 0 : at);
      if (at == std::string::npos || colon == std::string::npos) return false;
      delete_after_listing(target.substr(0, at), target.substr(at + 1, colon - at - 1),
                           target.substr(colon + 1));
    }
    if (c.contains("repo")) {
      add_repo(c["repo"].at("name").get<std::string>(), c["repo"].at("meta").dump());
    }
    if (c.contains("file")) {
      const json& f = c["file"];
      put(f.at("repo").get<std::string>(), f.value("branch", "main"),
          f.at("path").get<std::string>(), f.at("text").get<std::string>());
    }
  } catch (const json::exception&) {
    return false;
  }
  return true;
}

bool FakeGitHub::intercepted(const httplib::Request& req, httplib::Response& res) {
  std::optional<Fault> fault;
  {
    std::lock_guard lock(mutex_);
    // Every intercepted request is numbered here, including the ones that are then refused, so
    // fault numbers match arrival order.
    int number = ++served_;
    if (auto it = faults_.find(number); it != faults_.end()) {
      // A fault fires once and takes priority over the token check, so a faulted request is
      // answered even without credentials.
      fault = it->second;
      faults_.erase(it);
    } else if (!token_.empty() && req.get_header_value("Authorization") != "Bearer " + token_) {
      fault = Fault{401, R"({"message":"Bad credentials","status":"401"})", false, ""};
    }
  }
  if (!fault) return false;
  // Replies are sent after the lock is released, so a hanging reply does not block other requests
  // from using the state.
  if (fault->hang) {
    server_.send(Reply::hang(), res);
  } else {
    Reply reply = Reply::json(fault->status, fault->body);
    if (!fault->location.empty()) reply.headers.emplace_back("Location", fault->location);
    server_.send(reply, res);
  }
  return true;
}

void FakeGitHub::repo_get(const httplib::Request& req, httplib::Response& res) {
  std::string name = std::string(req.matches[1]) + "/" + std::string(req.matches[2]);
  std::lock_guard lock(mutex_);
  auto it = meta_.find(name);
  // Contents and metadata are separate: a repository that is only seeded with files answers 404
  // here.
  if (it == meta_.end()) return not_found(res);
  res.status = 200;
  res.set_content(it->second, "application/json; charset=utf-8");
}

void FakeGitHub::contents_get(const httplib::Request& req, httplib::Response& res) {
  std::string repo = std::string(req.matches[1]) + "/" + std::string(req.matches[2]);
  std::string path = req.matches[3];
  while (!path.empty() && path.back() == '/') path.pop_back();
  // With no "ref" parameter the branch is "main", the same default that PUT and the "file" control
  // use.
  std::string branch = req.get_param_value("ref");
  if (branch.empty()) branch = "main";

  std::lock_guard lock(mutex_);
  // Reading never makes a repository known.
  if (!knows(repo)) return not_found(res);
  // Safe after knows, but it may still add an empty branch for the repository.
  Branch& b = branch_of(repo, branch);
  // An exact match of a non-empty path is a file; anything else, the empty root path included, is
  // handled as a folder.
  if (auto f = b.files.find(path); f != b.files.end() && !path.empty()) {
    const Blob& blob = f->second;
    // Raw mode ignores kInlineLimit and returns the bytes of files of any size.
    if (wants_raw(req)) {
      res.status = 200;
      res.set_content(blob.text, "application/vnd.github.raw");
      return;
    }
    bool inline_content = blob.text.size() <= kInlineLimit;
    answer_json(res, 200,
                {{"type", "file"},
                 {"encoding", inline_content ? "base64" : "none"},
                 {"size", blob.text.size()},
                 {"name", base_name(path)},
                 {"path", path},
                 {"content", inline_content ? base64_lines(blob.text) : ""},
                 {"sha", blob.sha}});
    return;
  }
  // The trailing "/" stops "doc" from matching "docs/a"; the root uses an empty prefix that
  // matches every file.
  std::string prefix = path.empty() ? "" : path + "/";
  json listing = json::array();
  std::set<std::string> folders;
  for (const auto& [file_path, blob] : b.files) {
    if (file_path.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = file_path.substr(prefix.size());
    size_t slash = rest.find('/');
    if (slash == std::string::npos) {
      listing.push_back({{"type", "file"},
                         {"name", rest},
                         {"path", file_path},
                         {"sha", blob.sha},
                         {"size", blob.text.size()}});
    } else if (folders.insert(rest.substr(0, slash)).second) {
      listing.push_back({{"type", "dir"},
                         {"name", rest.substr(0, slash)},
                         {"path", prefix + rest.substr(0, slash)},
                         {"sha", git_blob_sha(rest.substr(0, slash))}});
    }
  }
  // An empty root answers 200 with an empty array, while an empty subfolder or unknown path
  // answers 404.
  if (listing.empty() && !path.empty()) return not_found(res);
  // GitHub's contents listing shows a folder's first 1,000 entries and no more.
  if (listing.size() > kListingEntries) listing.erase(listing.begin() + kListingEntries, listing.end());
  answer_json(res, 200, listing);

  // The body has already been set above, so files removed here still appear in this listing and
  // are gone only from later ones.
  std::vector<std::string> keep;
  for (const auto& target : delete_after_listing_) {
    std::string head = repo + "@" + branch + ":";
    // A target is removed when its repository and branch match and its path lies under the listed
    // prefix; a root listing matches every target on that branch. Each target fires once, and the
    // rest are kept.
    if (target.compare(0, head.size(), head) == 0 &&
        target.compare(head.size(), prefix.size(), prefix) == 0) {
      b.files.erase(target.substr(head.size()));
    } else {
      keep.push_back(target);
    }
  }
  delete_after_listing_ = std::move(keep);
}

void FakeGitHub::contents_put(const httplib::Request& req, httplib::Response& res) {
  std::string repo = std::string(req.matches[1]) + "/" + std::string(req.matches[2]);
  std::string path = req.matches[3];
  // The body is parsed and decoded before the lock is taken; only the state checks and the write
  // happen under the mutex.
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("message") || !body["message"].is_string() ||
      !body.contains("content") || !body["content"].is_string()) {
    return answer_json(res, 422, {{"message", "Invalid request."}});
  }
  auto text = base64_read(body["content"].get<std::string>());
  if (!text) return answer_json(res, 422, {{"message", "content is not valid Base64"}});
  std::string branch = body.value("branch", "");
  if (branch.empty()) branch = "main";
  // A "sha" that is not a string counts as no sha at all.
  std::string sha = body.contains("sha") && body["sha"].is_string() ? body["sha"].get<std::string>()
                                                                     : std::string();

  std::unique_lock lock(mutex_);
  if (!knows(repo)) return not_found(res);
  // The checks run in order: a folder at the path, then a new file given a sha (409), then an
  // existing file without a sha (422) or with another sha (409).
  auto precondition = [&]() -> std::optional<std::pair<int, std::string>> {
    Branch& b = branch_of(repo, branch);
    // A folder stands at the path: no file can be put there.
    if (auto inner = b.files.lower_bound(path + "/");
        inner != b.files.end() && inner->first.starts_with(path + "/")) {
      return std::pair{422, std::string("Invalid request.\n\n\"sha\" wasn't supplied.")};
    }
    auto f = b.files.find(path);
    if (f == b.files.end()) {
      if (!sha.empty()) return std::pair{409, path + " does not match " + sha};
      return std::nullopt;
    }
    if (sha.empty()) return std::pair{422, "Invalid request.\n\n\"sha\" wasn't supplied."};
    if (f->second.sha != sha) return std::pair{409, path + " does not match " + sha};
    return std::nullopt;
  };
  if (auto refused = precondition()) {
    return answer_json(res, refused->first, {{"message", refused->second}});
  }
  // The commit count before the delay is how the write later detects that another commit overtook
  // it.
  int head = branch_of(repo, branch).commits;
  if (commit_delay_ms_ > 0) {
    int delay = commit_delay_ms_;
    // The lock is released while sleeping so that other writes can commit in the meantime; the
    // preconditions above are not checked again afterwards.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    lock.lock();
    Branch& b = branch_of(repo, branch);
    // Any commit during the sleep, from a request or from put, raises the count and turns this
    // write into a 409.
    if (b.commits != head) {
      // Another commit landed on the branch while this one was being made.
      return answer_json(res, 409,
                         {{"message", "refs/heads/" + branch + " is at " + std::to_string(b.commits) +
                                          " but expected " + std::to_string(head)}});
    }
  }
  Branch& b = branch_of(repo, branch);
  // 201 for a new file and 200 for a replaced one, judged after any delay.
  bool created = b.files.find(path) == b.files.end();
  std::string new_sha = git_blob_sha(*text);
  size_t size = text->size();
  b.files[path] = Blob{std::move(*text), new_sha};
  ++b.commits;
  // The commit sha is the blob sha of the new commit count as text, so it differs for each commit
  // on a branch.
  answer_json(res, created ? 201 : 200,
              {{"content",
                {{"type", "file"},
                 {"name", base_name(path)},
                 {"path", path},
                 {"sha", new_sha},
                 {"size", size}}},
               {"commit", {{"sha", git_blob_sha(std::to_string(b.commits))}}}});
}

}  // namespace kvl::fakes
