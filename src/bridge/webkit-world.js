// Runs in the isolated script world "kvl" of the app's top-level page only: the one place that
// sees the native message handler. Relays page requests (DOM events carrying text) to it and
// hands each reply back the same way. Only strings cross between the worlds.
(function () {
  'use strict';

  var handlers = window.webkit && window.webkit.messageHandlers;
  var native = handlers && handlers.kvl;
  if (!native) return;

  function answer(id, text) {
    window.dispatchEvent(new CustomEvent('kvl:reply', { detail: id + ':' + text }));
  }

  window.addEventListener('kvl:request', function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var cut = detail.indexOf(':');
    if (cut < 1) return;
    var id = detail.slice(0, cut);
    native.postMessage(detail.slice(cut + 1)).then(
      function (reply) {
        answer(id, String(reply));
      },
      function (error) {
        var text = error && typeof error === 'object' && 'message' in error ? error.message : error;
        answer(id, JSON.stringify({ err: String(text) }));
      }
    );
  });
})();
