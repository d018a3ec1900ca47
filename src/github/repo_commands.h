// The repository commands of the page: check a repository, read and write one text file.
#pragma once

#include <string>
#include <string_view>

#include "lib/dispatcher.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kvl::github {

struct RepoInfo {
  std::string full_name;
  bool is_private = false;
  std::string default_branch = "main";
  bool can_push = false;
  bool operator==(const RepoInfo&) const = default;
};
void to_json(ordered_json& j, const RepoInfo& info);

// What a repository reply says, each member defaulted when missing or of another type.
RepoInfo repo_info_from_reply(const json& reply);

// Trims both names; a bad name sends nothing.
Result<RepoInfo> repo_info(std::string_view owner, std::string_view repo);

}  // namespace kvl::github

namespace kvl {

// gh_repo_info, gh_get_file, gh_put_file and the mirror round tavsync_gh.
void register_github_commands(Dispatcher& dispatcher);

}  // namespace kvl
