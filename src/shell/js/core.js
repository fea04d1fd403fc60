// The page's bridge to the program: commands go out through the program's script message handler
// with the token only this page's main frame holds; events come in through window.__SHELL__._emit,
// called by the program.
(function () {
  'use strict';
  if (window.__SHELL__) return;
  var token = window.__SHELL_TOKEN__;
  delete window.__SHELL_TOKEN__;
  var listeners = [];

  function errorText(value) {
    if (typeof value === 'string') return value;
    if (value && typeof value.message === 'string') return value.message;
    return String(value);
  }

  function invoke(cmd, args) {
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (!handlers || !handlers.__shell__) return Promise.reject('the program is not reachable from this page');
    var message = JSON.stringify({ cmd: cmd, args: args === undefined ? {} : args, token: token });
    return handlers.__shell__.postMessage(message).then(
      function (reply) { return typeof reply === 'string' ? JSON.parse(reply) : fetchBody(reply.body); },
      function (err) { throw errorText(err); });
  }

  // An answer of megabytes comes as a body to fetch once; nothing keeps a copy of it.
  function fetchBody(url) {
    return fetch(url, { cache: 'no-store' }).then(
      function (response) {
        if (!response.ok) throw 'the answer was lost on its way';
        return response.json();
      },
      function () { throw 'the answer was lost on its way'; });
  }

  // Listeners are registered at once, so an event that arrives while the id is on its way is not lost.
  function listen(name, handler) {
    var entry = { event: name, handler: handler, id: null };
    listeners.push(entry);
    return invoke('plugin:event|listen', { event: name }).then(
      function (id) {
        entry.id = id;
        return id;
      },
      function (err) {
        listeners = listeners.filter(function (e) { return e !== entry; });
        throw err;
      });
  }

  function unlisten(id) {
    var gone = listeners.filter(function (e) { return e.id === id; });
    listeners = listeners.filter(function (e) { return e.id !== id; });
    var name = gone.length ? gone[0].event : '';
    return invoke('plugin:event|unlisten', { event: name, eventId: id });
  }

  function emit(name, payload) {
    listeners.slice().forEach(function (entry) {
      if (entry.event !== name) return;
      try {
        entry.handler(payload);
      } catch (err) {
        console.error(err);
      }
    });
  }

  var shell = { core: { invoke: invoke }, event: { listen: listen, unlisten: unlisten } };
  Object.defineProperty(shell, '_emit', { value: emit });
  Object.defineProperty(window, '__SHELL__', { value: shell, enumerable: true });
})();
