// The opener part of the page's bridge.
(function () {
  'use strict';
  var shell = window.__SHELL__;
  if (!shell) return;
  function invoke(cmd, args) { return shell.core.invoke('plugin:opener|' + cmd, args); }
  shell.opener = {
    openUrl: function (url, openWith) { return invoke('open_url', { url: url, with: openWith }); },
    openPath: function (path, openWith) { return invoke('open_path', { path: path, with: openWith }); },
    revealItemInDir: function (path) { return invoke('reveal_item_in_dir', { paths: [].concat(path) }); }
  };
})();
