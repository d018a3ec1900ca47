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

  // Requests this large go ahead as a posted body and the message only names it: a script
  // message value of megabytes is built on the window's thread. Messages leave in the order
  // the page sent them, so commands keep that order.
  var LARGE = 256 * 1024;
  var posted = Promise.resolve();

  // The path comes from native code, which takes a post only for a path it handed out; a
  // refused post goes as the message itself.
  function message(text) {
    if (text.length < LARGE) return Promise.resolve(text);
    return native.postMessage('request-path').then(
      function (reply) {
        var path = String(reply);
        return fetch(path, { method: 'POST', body: text }).then(function (response) {
          return response.ok ? 'posted:' + path : text;
        });
      }
    ).then(null, function () {
      return text;
    });
  }

  function send(id, text) {
    var ready = message(text);
    posted = posted.then(function () {
      return ready.then(function (body) {
        deliver(id, native.postMessage(body));
      });
    });
  }

  port.onmessage = function (event) {
    var detail = event.data;
    if (typeof detail !== 'string') return;
    var cut = detail.indexOf(':');
    if (cut < 1) return;
    send(detail.slice(0, cut), detail.slice(cut + 1));
  };

  function deliver(id, reply) {
    reply.then(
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
  }

  // Before any page script runs: the page world's bridge has its listener in place already and
  // takes this message out of the event's way.
  window.postMessage('kvl:port', '*', [channel.port2]);
})();
