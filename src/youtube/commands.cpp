/*
 * Binds each YouTube catalogue command name to a handler that reads named arguments from Args,
 * calls the matching youtube function and wraps its Result with Answer::from. The handlers capture
 * nothing and ignore the AppHost.
 */
#include "youtube/commands.h"

#include "youtube/comments.h"
#include "youtube/playlist.h"
#include "youtube/search.h"
#include "youtube/video_meta.h"

namespace kvl {

void register_youtube_commands(Dispatcher& dispatcher) {
  using namespace youtube;
  dispatcher.set_handler("yt_search", [](const Args& a, AppHost&) {
    return Answer::from(yt_search(a.str("query"), a.str("pageToken")));
  });
  dispatcher.set_handler("yt_search_playlists", [](const Args& a, AppHost&) {
    return Answer::from(yt_search_playlists(a.str("query"), a.str("pageToken")));
  });
  dispatcher.set_handler("yt_video_meta", [](const Args& a, AppHost&) {
    return Answer::from(yt_video_meta(a.str("videoId")));
  });
  dispatcher.set_handler("yt_playlist_items", [](const Args& a, AppHost&) {
    return Answer::from(yt_playlist_items(a.str("listId"), a.str("pageToken")));
  });
  dispatcher.set_handler("yt_playlist_meta", [](const Args& a, AppHost&) {
    return Answer::from(yt_playlist_meta(a.str("listId")));
  });
  dispatcher.set_handler("yt_comments", [](const Args& a, AppHost&) {
    // `sort` is an index into the comment sort menu of the first comments answer. 0, or an index
    // past the menu's end, keeps the default order.
    return Answer::from(yt_comments(a.str("videoId"), a.str("pageToken"), a.u32("sort")));
  });
  dispatcher.set_handler("yt_comment_replies", [](const Args& a, AppHost&) {
    // `token` is a comment's replyToken from an earlier comments page. A non-empty `pageToken`
    // takes its place.
    return Answer::from(yt_comment_replies(a.str("token"), a.str("pageToken")));
  });
}

}  // namespace kvl
