// Runs in the isolated script world "kvl" of the app's top-level page only: the one place that
// sees the native message handler. Page requests and their replies travel over a private
// MessagePort whose other end is handed once, at document start, to the page world's bridge,
// which keeps it in its closure: no DOM event that another page script could read carries a
// request or a reply. Only strings cross between the worlds.
(function () {
  'use strict';

  var handlers = window.webkit && window.webkit.messageHandlers;
  var native = handlers && handlers.kvl;
  if (!native) return;

  var channel = new MessageChannel();
  var port = channel.port1;

  function answer(id, text) {
    port.postMessage(id + ':' + text);
  }

  port.onmessage = function (event) {
    var detail = event.data;
    if (typeof detail !== 'string') return;
    var cut = detail.indexOf(':');
    if (cut < 1) return;
    var id = detail.slice(0, cut);
    native.postMessage(detail.slice(cut + 1)).then(
      function (reply) {
        var text = String(reply);
        // A large reply waits on the page scheme: fetched here, it never passes the window's
        // thread as one string.
        if (text.lastIndexOf('{"fetch":', 0) !== 0) return answer(id, text);
        fetch(JSON.parse(text).fetch)
          .then(function (response) {
            if (!response.ok) throw new Error('reply lost');
            return response.text();
          })
          .then(
            function (body) {
              answer(id, body);
            },
            function (error) {
              answer(id, JSON.stringify({ err: String(error && error.message ? error.message : error) }));
            }
          );
      },
      function (error) {
        var text = error && typeof error === 'object' && 'message' in error ? error.message : error;
        answer(id, JSON.stringify({ err: String(text) }));
      }
    );
  };

  // Before any page script runs: the page world's bridge has its listener in place already and
  // takes this message out of the event's way.
  window.postMessage('kvl:port', '*', [channel.port2]);
})();
