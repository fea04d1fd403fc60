// The whole program on the real desktop backend, with one script more in every page: every 200 ms it
// reports the page's animation frames, the replay's play head, whether its frame loop runs and which
// element has the keyboard focus; and it reports each "wall:pause" the page receives. One line each on
// stdout ("report <window> <kind> <json>").

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "lib/commands.h"
#include "lib/context.h"
#include "lib/setup.h"
#include "shell/backend.h"
#include "shell/plugins/autostart.h"
#include "shell/plugins/opener.h"

namespace {

// Every page runs this script. It wraps requestAnimationFrame so that each delivered callback
// raises the frame count. The random page token is made each time the script runs, so a new token
// marks a freshly loaded document. Each read of cur, head and running is in its own try, so a page
// without those names reports null there and the interval keeps going. Failed report calls are
// swallowed.
const char* kCounter = R"((function () {
  var S = window.__SHELL__;
  if (!S) return;
  var frames = 0;
  var page = Math.random().toString(36).slice(2);
  var raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = function (cb) {
    return raf(function (t) { frames++; cb(t); });
  };
  function report(kind, data) { S.core.invoke('report', { kind: kind, data: data }).catch(function () {}); }
  S.event.listen('wall:pause', function (p) { report('wall:pause', p); });
  S.event.listen('shell:covered', function (c) { report('covered', c); });
  // The focused element by id, by pro for the picker's list items, else by tag inside the nearest
  // element with an id; with its value or tick.
  function focused() {
    var el = document.activeElement;
    if (!el || el === document.body || el === document.documentElement) return null;
    var name = el.id;
    if (!name && el.dataset && el.dataset.sid) name = 'pro:' + el.dataset.sid;
    if (!name) {
      var outer = el.parentElement && el.parentElement.closest('[id]');
      name = el.tagName.toLowerCase() + (outer ? '@' + outer.id : '');
    }
    return { name: name, value: 'value' in el ? String(el.value) : null,
             checked: typeof el.checked === 'boolean' ? el.checked : null };
  }
  setInterval(function () {
    var at = null, loop = null;
    try { at = cur ? { head: head, g0: cur.g0, g1: cur.g1 } : null; } catch (e) {}
    try { loop = running; } catch (e) {}
    report('frames', { frames: frames, at: at, page: page, running: loop, focus: focused() });
  }, 200);
})();)";

// Holds the printf and fflush together so report lines from concurrent invocations never
// interleave on stdout.
std::mutex out_mu;

bool handle(shell::Invocation& inv) {
    // Every command other than report goes to the program's own dispatcher, so the probe adds one
    // command and changes no other.
    if (inv.command != "report") return veldrake::dispatch_command(inv);
    {
        std::lock_guard lock(out_mu);
        // A missing kind prints as an empty word, and missing data prints as the dump of a default
        // Json.
        std::printf("report %s %s %s\n", inv.window_label.c_str(), inv.payload.value("kind", "").c_str(),
                    inv.payload.value("data", shell::Json()).dump().c_str());
        // Flushing after each line lets a process reading the pipe see every report as it happens.
        std::fflush(stdout);
    }
    inv.responder.resolve(true);
    return true;
}

}  // namespace

int main() {
    shell::Context context = veldrake::build_context(veldrake::embedded_files());
    // Appended after the context's existing global scripts; if __SHELL__ is absent when it runs,
    // the script returns and reports nothing.
    context.global_scripts.push_back(kCounter);
    shell::Builder builder;
    builder.backend(shell::make_desktop_backend());
    builder.plugin(std::make_shared<shell::plugins::Opener>());
    builder.plugin(std::make_shared<shell::plugins::Autostart>(std::vector<std::string>{"--autostart"}));
    builder.invoke_handler(handle);
    builder.setup(veldrake::setup_hook);
    auto application = builder.build(std::move(context));
    if (!application) {
        std::fprintf(stderr, "probe failed to build: %s\n", application.error().c_str());
        return 1;
    }
    // An exit request without a code is prevented, as in the program itself, so closing the last
    // window does not end the run.
    int code = application->run([](const shell::App&, shell::RunEvent& event) {
        if (event.kind() == shell::RunEvent::Kind::ExitRequested && !event.code()) event.prevent_exit();
    });
    std::fflush(stdout);
    // _Exit skips atexit handlers and static destructors, which is why stdout is flushed by hand
    // just before.
    std::_Exit(code);
}
