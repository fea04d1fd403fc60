// The updater part of the page's bridge.
(function () {
  'use strict';
  var shell = window.__SHELL__;
  if (!shell) return;
  function invoke(cmd, args) { return shell.core.invoke('plugin:updater|' + cmd, args || {}); }
  shell.updater = {
    check: function (options) { return invoke('check', options); },
    downloadAndInstall: function (options) { return invoke('download_and_install', options); }
  };
})();
