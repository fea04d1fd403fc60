// The page's bridge to the program: commands go out as POST requests to the program's own scheme,
// events come in through window.__SHELL__._emit, called by the program.
(function () {
  'use strict';
  if (window.__SHELL__) return;
  var listeners = [];

  function errorText(value) {
    return typeof value === 'string' ? value : JSON.stringify(value);
  }

  function invoke(cmd, args) {
    var body = JSON.stringify(args === undefined ? {} : args);
    return fetch('/__shell__/invoke/' + encodeURIComponent(cmd), { method: 'POST', body: body }).then(
      function (response) {
        return response.text().then(function (text) {
          var value = text === '' ? null : JSON.parse(text);
          if (response.ok) return value;
          throw errorText(value);
        });
      },
      function (err) {
        throw String(err && err.message ? err.message : err);
      });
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
