/*
 * Describes one GitHub repository and registers the page's GitHub commands on the dispatcher.
 * repo_info trims and checks both names, sends an authenticated GET for the repository and reads
 * the JSON reply with repo_info_from_reply, which falls back to defaults for missing or mistyped
 * members. The file commands trim every argument except the file text and commit message, and the
 * mirror round receives its arguments as given, together with this process's device.
 */
#include "github/repo_commands.h"

#include "ghsync/mirror_round.h"
#include "github/github_client.h"
#include "lib/unicode_trim.h"

namespace kvl::github {
namespace {

// Only a JSON true counts; a non-object, a missing key or a string such as "true" gives false.
bool true_at(const json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_space(text)); }

}  // namespace

void to_json(ordered_json& j, const RepoInfo& info) {
  j = ordered_json{{"fullName", info.full_name},
                   {"private", info.is_private},
                   {"defaultBranch", info.default_branch},
                   {"canPush", info.can_push}};
}

// A non-object reply keeps every default, so default_branch stays "main" and can_push false.
RepoInfo repo_info_from_reply(const json& reply) {
  RepoInfo info;
  if (!reply.is_object()) return info;
  if (auto it = reply.find("full_name"); it != reply.end() && it->is_string()) {
    info.full_name = it->get<std::string>();
  }
  info.is_private = true_at(reply, "private");
  if (auto it = reply.find("default_branch"); it != reply.end() && it->is_string()) {
    info.default_branch = it->get<std::string>();
  }
  // can_push comes from permissions.push; without a permissions member it stays false.
  if (auto it = reply.find("permissions"); it != reply.end()) info.can_push = true_at(*it, "push");
  return info;
}

Result<RepoInfo> repo_info(std::string_view owner_text, std::string_view repo_text) {
  std::string owner = trimmed(owner_text);
  std::string repo = trimmed(repo_text);
  if (!github_name_ok(owner) || !github_name_ok(repo)) {
    return CommandError::other("owner/repo 형식이 올바르지 않습니다");
  }
  auto token = github_token();
  if (!token) return token.error();
  auto client = shared_http_client();
  if (!client) return client.error();
  auto reply =
      client->send(github_request("GET", github_api_base() + "/repos/" + owner + "/" + repo, *token));
  if (!reply) return reply.error();
  if (reply->status < 200 || reply->status > 299) return github_error(*reply);
  auto body = reply_json(*reply);
  if (!body) return body.error();
  return repo_info_from_reply(*body);
}

}  // namespace kvl::github

namespace kvl {

void register_github_commands(Dispatcher& dispatcher) {
  using github::trimmed;
  // Raw arguments are passed because repo_info trims them itself.
  dispatcher.set_handler("gh_repo_info", [](const Args& a, AppHost&) {
    return Answer::from(github::repo_info(a.str("owner"), a.str("repo")));
  });
  dispatcher.set_handler("gh_get_file", [](const Args& a, AppHost&) {
    return Answer::from(github::github_get_file(trimmed(a.str("owner")), trimmed(a.str("repo")),
                                                trimmed(a.str("branch")), trimmed(a.str("path"))));
  });
  dispatcher.set_handler("gh_put_file", [](const Args& a, AppHost&) {
    // Text and message stay untrimmed so the file content and commit message are kept byte for
    // byte.
    return Answer::from(github::github_put_file(
        trimmed(a.str("owner")), trimmed(a.str("repo")), trimmed(a.str("branch")),
        trimmed(a.str("path")), a.str("text"), trimmed(a.str("sha")), a.str("message")));
  });
  dispatcher.set_handler("tavsync_gh", [](const Args& a, AppHost&) {
    return Answer::from(ghsync::tavsync_gh(sync::process_device(), a.str("root"), a.str("ds"),
                                           a.str("owner"), a.str("repo"), a.str("branch"),
                                           a.str("dir")));
  });
}

}  // namespace kvl
