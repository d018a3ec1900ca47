// The bridge's transport in the desktop window (page world, top-level page only). Each request
// carries the per-launch token, written into this text when the program starts; it travels
// as a DOM event to the isolated world, which talks to native code. Native -> page messages
// arrive by script evaluation at window.__KVL_RECV__.
(function () {
  'use strict';

  var token = '@KVL_TOKEN@';
  var nextId = 1;
  var waiting = new Map(); // request id -> {resolve, reject}

  window.addEventListener('kvl:reply', function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var cut = detail.indexOf(':');
    var id = Number(detail.slice(0, cut));
    var request = waiting.get(id);
    if (!request) return;
    waiting.delete(id);
    try {
      request.resolve(JSON.parse(detail.slice(cut + 1)));
    } catch (error) {
      request.reject('malformed reply');
    }
  });

  function send(request) {
    var id = nextId++;
    var text = JSON.stringify({ token: token, kind: request.kind, name: request.name, args: request.args });
    return new Promise(function (resolve, reject) {
      waiting.set(id, { resolve: resolve, reject: reject });
      window.dispatchEvent(new CustomEvent('kvl:request', { detail: id + ':' + text }));
    });
  }

  __kvlInstallBridge({ send: send });
})();
