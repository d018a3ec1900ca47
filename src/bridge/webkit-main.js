// The bridge's transport in the desktop window (page world, top-level page only). Requests
// go to the isolated world over the private MessagePort it hands over at document start, each
// with the per-launch token, written into this text when the program starts (a second check
// behind the port). Native -> page messages arrive by script evaluation at
// window.__KVL_RECV__.
(function () {
  'use strict';

  var token = '@KVL_TOKEN@';
  var nextId = 1;
  var waiting = new Map(); // request id -> {resolve, reject}
  var port = null;
  var unsent = []; // request texts sent before the port arrived

  function onReply(event) {
    var detail = event.data;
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
  }

  // The first port message from this window itself; no later script ever sees it.
  function takePort(event) {
    if (event.source !== window || event.data !== 'kvl:port' || !event.ports || event.ports.length !== 1) return;
    event.stopImmediatePropagation();
    window.removeEventListener('message', takePort, true);
    port = event.ports[0];
    port.onmessage = onReply;
    unsent.forEach(function (text) {
      port.postMessage(text);
    });
    unsent = [];
  }
  window.addEventListener('message', takePort, true);

  function send(request) {
    var id = nextId++;
    var text = id + ':' + JSON.stringify({ token: token, kind: request.kind, name: request.name, args: request.args });
    return new Promise(function (resolve, reject) {
      waiting.set(id, { resolve: resolve, reject: reject });
      if (port) port.postMessage(text);
      else unsent.push(text);
    });
  }

  __kvlInstallBridge({ send: send });
})();
