#include "youtube/request.h"

#include <cstdio>

#include "lib/endpoints.h"
#include "lib/text.h"

namespace kvl::youtube {
namespace {

std::string failure_prefix(std::string_view endpoint) {
  if (endpoint == "next") return "YouTube comments HTTP ";
  return "YouTube " + std::string(endpoint) + " HTTP ";
}

// Error texts never carry the key, whatever the transport put into its description.
CommandError without_key(CommandError error) {
  for (size_t at; (at = error.message.find(web_client_key)) != std::string::npos;) {
    error.message.replace(at, web_client_key.size(), "…");
  }
  error.message = utf8_lossy(error.message);
  return error;
}

}  // namespace

std::string youtube_base() {
  return endpoint_base("youtube", "https://www.youtube.com");
}

std::string status_text(long status) {
  return http_status_text(status);
}

Result<std::string> fetch_youtube_page(http::Client& client, std::string_view path_and_query) {
  auto request = http::Request::get(youtube_base() + std::string(path_and_query),
                                    {{"User-Agent", std::string(desktop_user_agent)},
                                     {"Accept-Language", "en-US,en;q=0.9"},
                                     {"Cookie", "CONSENT=YES+1"}});
  auto response = client.send(request);
  if (!response.ok()) return without_key(response.error());
  std::string& body = response->body;
  if (!is_valid_utf8(body)) return utf8_lossy(body);
  return std::move(body);
}

Result<json> web_api_post(http::Client& client, std::string_view endpoint, std::string_view member,
                          std::string_view value) {
  json body = {
      {"context",
       {{"client", {{"clientName", "WEB"}, {"clientVersion", web_client_version}, {"hl", "en"}}}}}};
  body[std::string(member)] = value;
  auto request = http::Request::post(
      youtube_base() + "/youtubei/v1/" + std::string(endpoint) +
          "?key=" + std::string(web_client_key),
      {{"User-Agent", std::string(desktop_user_agent)}, {"Content-Type", "application/json"}},
      dump_json(body));
  auto response = client.send(request);
  if (!response.ok()) return without_key(response.error());
  if (response->status < 200 || response->status > 299) {
    return CommandError::other(failure_prefix(endpoint) + status_text(response->status));
  }
  try {
    return json::parse(response->body);
  } catch (const json::exception& e) {
    return without_key(CommandError::other("network: " + std::string(e.what())));
  }
}

}  // namespace kvl::youtube
