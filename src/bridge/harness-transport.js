// The bridge's transport in kvl-harness: requests over fetch, native -> page messages over
// server-sent events. Requests wait until the event stream is open, so no channel message
// or event sent for them can be missed; after a reconnect the harness resends what the
// stream missed (EventSource sends the last id it saw).
(function () {
  'use strict';

  var receive = null;
  var source = new EventSource('/events');
  var streamReady = new Promise(function (resolve) {
    source.addEventListener('open', resolve);
    // EventSource retries by itself; only a stream it gave up on lets requests go without it.
    source.addEventListener('error', function () {
      if (source.readyState === EventSource.CLOSED) resolve();
    });
  });
  source.addEventListener('message', function (event) {
    receive(JSON.parse(event.data));
  });

  // "7=3,9=0" -> [[7, 3], [9, 0]]
  function parseChannels(header) {
    if (!header) return [];
    return header.split(',').map(function (pair) {
      var parts = pair.split('=');
      return [Number(parts[0]), Number(parts[1])];
    });
  }

  function send(request) {
    var url = '/' + request.kind + '/' + encodeURIComponent(request.name);
    return streamReady
      .then(function () {
        return fetch(url, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify(request.args),
        });
      })
      .then(function (response) {
        var type = response.headers.get('Content-Type') || '';
        if (response.status === 200 && type.indexOf('application/octet-stream') === 0) {
          return response.arrayBuffer().then(function (data) {
            return { bytes: data };
          });
        }
        if (response.status === 200) {
          return response.json().then(function (value) {
            return { ok: value, channels: parseChannels(response.headers.get('X-Kvl-Channels')) };
          });
        }
        return response.text().then(function (text) {
          if (response.status === 422) return { err: text, channels: parseChannels(response.headers.get('X-Kvl-Channels')) };
          return { err: 'kvl-harness: HTTP ' + response.status + ': ' + text };
        });
      });
  }

  receive = __kvlInstallBridge({ send: send });
})();
