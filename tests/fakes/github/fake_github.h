// A fake GitHub REST API on 127.0.0.1: repository metadata and the contents interface over an
// in-memory tree per repository and branch, with git blob shas. Folder listings (404 for a
// missing folder; a folder's first 1,000 entries only, as GitHub shows), files as line-broken
// base64 or, above 1 MiB, without content (raw mode through "Accept:
// application/vnd.github.raw"), and writes with GitHub's preconditions: a sha that no longer
// matches answers 409, a missing sha for an existing file 422, and a write that another file's
// commit overtook while it was in flight answers 409 (concurrent devices).
// A PUT into a repository the fake does not know (neither added nor seeded) answers 404, as
// GitHub does, so a round against a wrong repository fails instead of filling a new one.
//
// Switches, from C++ or as POST "/__control" with a JSON object (browser tests):
//   {"failAt": {"n": N, "status": S, "body": B}}  the N-th request from now answers S
//   {"hangAt": N}                                 the N-th request from now never answers
//   {"deleteAfterListing": "o/r@branch:path"}     the file goes once a listing was answered
//   {"commitDelayMs": N}                          writes take this long between check and commit
//   {"token": T}                                  only "Bearer T" is let in ("" lets any in)
//   {"repo": {"name": "o/r", "meta": {...}}}      a repository and its metadata reply
//   {"file": {"repo": "o/r", "branch": b, "path": p, "text": t}}  seeds a file
// GET "/__files?repo=o/r&branch=b" answers {path: text}; GET "/__requests" the request log.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/recording_server.h"

namespace kvl::fakes {

// Git's blob id of a text: SHA-1 of "blob <size>\0" and the bytes, in lowercase hex.
std::string git_blob_sha(const std::string& text);

class FakeGitHub {
 public:
  FakeGitHub();

  bool start(int port = 0);
  void stop() { server_.stop(); }
  std::string url() const { return server_.url(); }
  int port() const { return server_.port(); }

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  void clear_requests() { server_.clear_requests(); }

  // A repository ("owner/repo") answers its metadata; contents work without it.
  void add_repo(const std::string& full_name, std::string meta_json);
  // Creates or replaces a file without a request; answers its blob sha.
  std::string put(const std::string& repo, const std::string& branch, const std::string& path,
                  std::string text);
  void remove(const std::string& repo, const std::string& branch, const std::string& path);
  std::optional<std::string> file(const std::string& repo, const std::string& branch,
                                  const std::string& path) const;
  // Every file of a branch, path -> text.
  std::map<std::string, std::string> files(const std::string& repo,
                                           const std::string& branch) const;
  // Commits to a branch so far.
  int commits(const std::string& repo, const std::string& branch) const;

  void require_token(std::string token);
  void fail_request(int nth, int status, std::string body);
  void hang_request(int nth);
  // The nth request from now answers `status` with "Location: <location>".
  void redirect_request(int nth, int status, std::string location);
  void clear_faults();
  void delete_after_listing(const std::string& repo, const std::string& branch,
                            const std::string& path);
  void set_commit_delay_ms(int ms);
  // Applies one control object (the body of POST "/__control"); false when it is not one.
  bool control(const std::string& json_text);

 private:
  struct Blob {
    std::string text;
    std::string sha;
  };
  struct Branch {
    std::map<std::string, Blob> files;
    int commits = 0;
  };
  struct Fault {
    int status;
    std::string body;
    bool hang;
    std::string location;
  };

  void contents_get(const httplib::Request& req, httplib::Response& res);
  void contents_put(const httplib::Request& req, httplib::Response& res);
  void repo_get(const httplib::Request& req, httplib::Response& res);
  // Counts the request and answers the fault or the token check; true when it answered.
  bool intercepted(const httplib::Request& req, httplib::Response& res);
  Branch& branch_of(const std::string& repo, const std::string& branch);
  // Added or seeded; mutex_ held.
  bool knows(const std::string& repo) const;

  RecordingServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, Branch>> repos_;
  std::map<std::string, std::string> meta_;
  std::map<int, Fault> faults_;  // by request number
  int served_ = 0;
  std::string token_;
  std::vector<std::string> delete_after_listing_;  // "o/r@branch:path"
  int commit_delay_ms_ = 0;
};

}  // namespace kvl::fakes
