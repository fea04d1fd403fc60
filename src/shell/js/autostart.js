// The login-item part of the page's bridge.
(function () {
  'use strict';
  var shell = window.__SHELL__;
  if (!shell) return;
  function call(cmd) {
    return function () { return shell.core.invoke('plugin:autostart|' + cmd, {}); };
  }
  shell.autostart = { enable: call('enable'), disable: call('disable'), isEnabled: call('is_enabled') };
})();
