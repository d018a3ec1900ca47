// window.__KVL__: the page's one door to native code. Injected as a classic script before the
// bundle, followed by a transport script that calls __kvlInstallBridge(transport) once:
//   transport.send({kind: 'invoke' | 'shell', name, args}) -> Promise of a reply
//     {ok: value, channels: [[id, count], ...]} | {bytes: base64 | ArrayBuffer | Uint8Array}
//     | {err: text}
// (args may hold channel objects; JSON.stringify turns them into {"__kvlChannel": id}).
// The transport hands native -> page messages to the function that install returns, which is
// also window.__KVL_RECV__.
(function () {
  'use strict';

  // Ids start at a random point so a reloaded page never takes messages meant for a channel
  // of the page before it.
  var nextChannelId = Math.floor(Math.random() * 1e12) + 1;
  var channels = new Map(); // id -> {onMessage, delivered, held: Map(index -> message), end, waiters}
  var channelObjects = new WeakSet();
  var listeners = new Map(); // event -> Set of handlers

  function report(error) {
    setTimeout(function () {
      throw error;
    });
  }

  function errorText(error) {
    if (error && typeof error === 'object' && 'message' in error) return String(error.message);
    return String(error);
  }

  function toBytes(data) {
    if (data instanceof Uint8Array) return data;
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    var text = atob(String(data));
    var bytes = new Uint8Array(text.length);
    for (var i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  function settleWaiters(channel) {
    channel.waiters = channel.waiters.filter(function (waiter) {
      if (channel.delivered < waiter.count) return true;
      waiter.resolve();
      return false;
    });
  }

  function forget(id) {
    var channel = channels.get(id);
    if (!channel) return;
    channels.delete(id);
    channel.waiters.forEach(function (waiter) {
      waiter.resolve();
    });
  }

  function onChannelMessage(id, index, message) {
    var channel = channels.get(id);
    if (!channel || index < channel.delivered) return; // unknown, finished or a repeat
    channel.held.set(index, message);
    while (channel.held.has(channel.delivered)) {
      var next = channel.held.get(channel.delivered);
      channel.held.delete(channel.delivered);
      channel.delivered++;
      try {
        channel.onMessage(next);
      } catch (error) {
        report(error);
      }
    }
    settleWaiters(channel);
    if (channel.end !== null && channel.delivered >= channel.end) forget(id);
  }

  function onChannelEnd(id, count) {
    var channel = channels.get(id);
    if (!channel) return;
    channel.end = count;
    if (channel.delivered >= count) forget(id);
  }

  // Resolves once `count` messages of channel `id` reached its handler.
  function delivered(id, count) {
    var channel = channels.get(id);
    if (!channel || channel.delivered >= count) return Promise.resolve();
    return new Promise(function (resolve) {
      channel.waiters.push({ count: count, resolve: resolve });
    });
  }

  function channelIds(args) {
    var ids = [];
    Object.keys(args).forEach(function (key) {
      var value = args[key];
      if (channelObjects.has(value)) ids.push(value.id);
    });
    return ids;
  }

  function receive(message) {
    if (!message || typeof message !== 'object') return;
    if (message.type === 'channel') {
      onChannelMessage(message.channel, message.index, message.message);
    } else if (message.type === 'channel-end') {
      onChannelEnd(message.channel, message.count);
    } else if (message.type === 'event') {
      var handlers = listeners.get(message.event);
      if (!handlers) return;
      Array.from(handlers).forEach(function (handler) {
        try {
          handler(message.payload);
        } catch (error) {
          report(error);
        }
      });
    }
  }

  function install(transport) {
    delete window.__kvlInstallBridge;

    function request(kind, name, args) {
      args = args || {};
      var ids = channelIds(args);
      var sent;
      try {
        sent = Promise.resolve(transport.send({ kind: kind, name: name, args: args }));
      } catch (error) {
        sent = Promise.reject(error);
      }
      return sent.then(
        function (reply) {
          if (!reply || typeof reply !== 'object') throw 'malformed reply to ' + name;
          if ('bytes' in reply) return toBytes(reply.bytes);
          var counts = reply.channels || [];
          return Promise.all(
            counts.map(function (pair) {
              return delivered(pair[0], pair[1]);
            })
          ).then(function () {
            if ('err' in reply) throw String(reply.err);
            return reply.ok === undefined ? null : reply.ok;
          });
        },
        function (error) {
          throw errorText(error);
        }
      ).finally(function () {
        // The command is over: later messages of its channels have nobody to go to.
        ids.forEach(forget);
      });
    }

    function shell(op, args) {
      return request('shell', op, args);
    }

    window.__KVL__ = Object.freeze({
      invoke: function (command, args) {
        return request('invoke', command, args);
      },
      channel: function (onMessage) {
        var id = nextChannelId++;
        channels.set(id, { onMessage: onMessage, delivered: 0, held: new Map(), end: null, waiters: [] });
        var channel = Object.freeze({
          id: id,
          toJSON: function () {
            return { __kvlChannel: id };
          },
        });
        channelObjects.add(channel);
        return channel;
      },
      listen: function (event, handler) {
        if (!listeners.has(event)) listeners.set(event, new Set());
        var entry = function (payload) {
          handler(payload);
        };
        listeners.get(event).add(entry);
        return function unlisten() {
          var handlers = listeners.get(event);
          if (handlers) handlers.delete(entry);
        };
      },
      shell: shell,
    });
    window.__KVL_RECV__ = receive;

    // A message box that does not wait, and a confirmation the caller must await.
    window.alert = function (message) {
      shell('dialog_message', { message: message === undefined ? '' : String(message) }).catch(report);
    };
    window.confirm = function (message) {
      return shell('dialog_confirm', { message: message === undefined ? '' : String(message) }).then(
        function (answer) {
          return answer === true;
        },
        function () {
          return false;
        }
      );
    };

    // Links meant for a new window, or clicked with Ctrl or Shift, open in the system's handler.
    // Listened for last (bubbling to the window), so a click the page's own handlers cancelled
    // is left alone.
    window.addEventListener(
      'click',
      function (event) {
        if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
        var link = event.composedPath().find(function (node) {
          return node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement;
        });
        if (!link || !link.href) return;
        if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
        var url;
        try {
          url = new URL(link.href, location.href);
        } catch (error) {
          return;
        }
        if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
        event.preventDefault();
        shell('open_url', { url: url.href }).catch(report);
      }
    );

    return receive;
  }

  window.__kvlInstallBridge = install;
})();
