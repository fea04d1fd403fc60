/*
 * Runs one desktop application for all the end-to-end tests, serving a small in-memory page set
 * and answering test commands. Desktop::app starts it on first use with context() and handle.
 * Pages invoke report, which handle passes to record, and tests block in wait_report until a
 * matching report arrives, under one mutex and condition variable. Passing report_count() as since
 * makes a wait ignore earlier reports. A global gtest environment exits the application once at
 * the end and checks that the stopped loop refuses further work.
 */
#include "e2e/shell/desktop.h"

#include <gtest/gtest.h>

#include <memory>

#include "e2e/shell/page_table.h"
#include "shell/scripts.h"
#include "support/headless_app.h"

namespace e2e {

namespace {

// The inline script captures TEST_INIT and the sorted keys of __SHELL__ before page.js runs, so
// the start report shows what the init script and global scripts had set up by then.
const char* kPageHtml = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>page</title>
<script>
window.SEEN_INIT = window.TEST_INIT === undefined ? null : window.TEST_INIT;
window.SEEN_PARTS = window.__SHELL__ ? Object.keys(window.__SHELL__).sort() : null;
</script>
<script src="/t/page.js"></script>
</head><body>ü</body></html>
)";

// Outcomes are settled so that one rejection cannot hide the others, and the calls list keeps call
// order. hash multiplies by 31 over UTF-16 code units, kept to 32 bits by >>> 0, so a long answer
// is checked without sending it back. The repeated text is piece times ceil(1200000 /
// piece.length), because Array(n + 1).join(piece) yields n copies. Once all nine answers settle,
// the page fetches the ninth held URL again and reports its status or 'refused'.
const char* kPageJs = R"((function () {
  var S = window.__SHELL__;
  function report(kind, data) { return S.core.invoke('report', { kind: kind, data: data }); }
  function settle(p) {
    return p.then(function (v) { return { ok: true, value: v }; }, function (e) { return { ok: false, error: e }; });
  }
  function hash(text) {
    var h = 0;
    for (var i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
    return h;
  }
  report('start', { init: window.SEEN_INIT, parts: window.SEEN_PARTS });
  S.event.listen('test:ping', function (payload) { report('event', payload); }).then(
    function (id) { report('listening', { id: id }); },
    function (err) { report('listen-refused', { error: err }); });
  var label = window.SEEN_INIT && window.SEEN_INIT.label;
  if (label !== 'page-body') Promise.all([
    settle(S.core.invoke('echo', { value: { a: [1, '\u00fc'] } })),
    settle(S.core.invoke('fail', { why: 'because' })),
    settle(S.core.invoke('plugin:window|close', {})),
    settle(S.core.invoke('from_worker', { value: 7 })),
    settle(S.autostart.isEnabled()),
    settle(S.opener.openUrl('https://example.com/')),
    settle(S.updater.check()),
    settle(S.core.invoke('big').then(function (text) { return { length: text.length, hash: hash(text) }; })),
    settle(fetch('/t/data.json').then(function (r) { return r.json(); }))
  ]).then(function (results) { report('calls', results); });
  // Answers too big for a reply come as bodies: the bridge's fetches are held until the test says go,
  // while another window tries to take one of them.
  if (label === 'page-body') {
    var realFetch = window.fetch.bind(window);
    var held = [];
    var go;
    var going = new Promise(function (resolve) { go = resolve; });
    window.fetch = function (url, init) {
      if (String(url).indexOf('/.answer/') < 0) return realFetch(url, init);
      held.push(String(url));
      if (held.length === 9) report('held', held);
      return going.then(function () { return realFetch(url, init); });
    };
    var piece = 'ascii "quoted" \\ \u00fc \u2028 \ud83d\ude00 ';
    var text = new Array(Math.ceil(1200000 / piece.length) + 1).join(piece);
    var answers = [];
    for (var i = 0; i < 9; i++) answers.push(settle(S.core.invoke('echo', { value: { i: i, text: text } })));
    S.event.listen('test:go', function () { go(); }).then(function () { report('body-ready', {}); });
    Promise.all(answers).then(function (results) {
      var seen = results.map(function (r) { return r.ok ? (r.value.text === text ? r.value.i : 'garbled') : r.error; });
      return settle(realFetch(held[8]).then(function (r) { return r.status; })).then(function (again) {
        report('bodies', { seen: seen, again: again.ok ? again.value : 'refused' });
      });
    });
  }
  if (window.STEAL) {
    settle(fetch(window.STEAL).then(function (r) { return r.status; })).then(function (r) {
      report('steal', r.ok ? r.value : 'refused');
    });
  }
  // A page of another origin inside this one tries the command channel directly.
  if (label === 'page-foreign') {
    window.addEventListener('message', function (e) { report('foreign-done', e.data); });
    var frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.srcdoc = '<script>var m = JSON.stringify({cmd: "report", args: {kind: "foreign", data: 1}, token: ""});' +
      'var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__shell__;' +
      'Promise.resolve(h ? h.postMessage(m) : "no handler").then(function (v) { return String(v); }, ' +
      'function (e) { return String(e && e.message || e); }).then(function (v) { parent.postMessage(v, "*"); });<\/script>';
    document.addEventListener('DOMContentLoaded', function () { document.body.appendChild(frame); });
  }
})();
)";

// Function-local static, built once on first use. Its files become the assets of the context.
PageTable& pages() {
    static PageTable table({{"/t/page.html", kPageHtml},
                            {"/t/page.js", kPageJs},
                            {"/t/data.json", R"({"served": "by the scheme"})"},
                            {"/index.html", "<!doctype html><title>index</title>"}});
    return table;
}

// Returning false tells the caller that this handler did not take the command.
bool handle(shell::Invocation& inv) {
    if (inv.command == "report") {
        desktop().record({inv.window_label, inv.payload.value("kind", ""), inv.payload.value("data", shell::Json())});
        inv.responder.resolve(true);
    } else if (inv.command == "echo") {
        inv.responder.resolve(inv.payload.value("value", shell::Json()));
    } else if (inv.command == "fail") {
        // For example, why "because" rejects with "it failed: because".
        inv.responder.reject("it failed: " + inv.payload.value("why", std::string()));
    } else if (inv.command == "from_worker") {
        auto value = inv.payload.value("value", shell::Json());
        // The responder is copied into the task, so the answer is given after handle has already
        // returned.
        inv.app.spawn([responder = inv.responder, value] { responder.resolve(value); });
    } else if (inv.command == "big") {
        inv.responder.resolve(Desktop::big_text());
    } else {
        return false;
    }
    return true;
}

shell::Context context() {
    shell::Context context = testing_support::test_context();
    // Replaces the test context's global scripts with the shell's standard set.
    context.global_scripts = shell::scripts::global_scripts();
    context.assets = pages().files;
    // Adds a grant naming page-* for each of the two event commands, on top of any grants already
    // in the ACL.
    for (const char* command : {"plugin:event|listen", "plugin:event|unlisten"})
        context.acl.allowed[command].push_back(shell::Grant{true, {"page-*"}});
    return context;
}

// The single application for the whole test binary. It stays empty until Desktop::app first runs
// and is reset only in TearDown.
std::unique_ptr<GtkApp>& running() {
    static std::unique_ptr<GtkApp> app;
    return app;
}

// The program's own rule: an exit request without a code is prevented, so closing the last window
// leaves the application running.
class DesktopEnvironment : public ::testing::Environment {
public:
    // exit(0) carries a code, so the run-event hook does not prevent it. Once the loop has ended,
    // both a main-thread task and a new window must fail.
    void TearDown() override {
        if (!running()) return;
        shell::App app = running()->app();
        app.exit(0);
        EXPECT_EQ(running()->wait_exit(), 0);
        EXPECT_FALSE(app.run_on_main_sync([] {})) << "a task for a loop that is gone fails at once";
        EXPECT_FALSE(app.build_window(desktop().page_window("page-late", "Late")));
        running().reset();
    }
};

// Registered during static initialisation, before any test runs; gtest takes ownership of the
// environment.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

}  // namespace

Desktop& desktop() {
    static Desktop instance;
    return instance;
}

// Exit requests without a code are counted and then prevented, matching the program's rule, so
// tests can close windows and still count those requests.
shell::App Desktop::app() const {
    if (!running()) {
        running() = std::make_unique<GtkApp>(GtkApp::Options{
            .context = context(), .commands = handle, .on_run_event = [](const shell::App&, shell::RunEvent& event) {
                if (event.kind() == shell::RunEvent::Kind::ExitRequested && !event.code()) {
                    desktop().record_exit_request();
                    event.prevent_exit();
                }
            }});
    }
    return running()->app();
}

// notify_all wakes every wait_report, and each one scans the list again.
void Desktop::record(Report report) {
    std::lock_guard lock(mu_);
    reports_.push_back(std::move(report));
    cv_.notify_all();
}

// Also notifies, although wait_report only looks at reports.
void Desktop::record_exit_request() {
    std::lock_guard lock(mu_);
    ++exit_requests_;
    cv_.notify_all();
}

int Desktop::exit_requests_without_code() {
    std::lock_guard lock(mu_);
    return exit_requests_;
}

std::size_t Desktop::report_count() {
    std::lock_guard lock(mu_);
    return reports_.size();
}

// On each wakeup the predicate scans from since and returns the first report matching both window
// and kind. With since = 3 and five reports, only indices 3 and 4 are checked. On timeout, found
// stays empty.
std::optional<Report> Desktop::wait_report(const std::string& window, const std::string& kind, std::size_t since,
                                           std::chrono::seconds deadline) {
    std::unique_lock lock(mu_);
    std::optional<Report> found;
    cv_.wait_for(lock, deadline, [&] {
        for (std::size_t i = since; i < reports_.size(); ++i) {
            if (reports_[i].window == window && reports_[i].kind == kind) {
                found = reports_[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

// Built once, 2 * 1024 * 1024 = 2,097,152 bytes from a linear congruential generator seeded with
// 12345. Its arithmetic wraps modulo 2^32. Bits 16 and up, taken modulo 95 and added to a space,
// give only printable ASCII from 32 to 126, so the text is the same on every run.
const std::string& Desktop::big_text() {
    static const std::string text = [] {
        std::string out(2 * 1024 * 1024, '\0');
        std::uint32_t state = 12345;
        for (char& c : out) {
            state = state * 1103515245u + 12345u;
            c = static_cast<char>(' ' + (state >> 16) % 95);
        }
        return out;
    }();
    return text;
}

shell::WindowSpec Desktop::page_window(const std::string& label, const std::string& title) {
    shell::WindowSpec spec;
    spec.label = label;
    spec.url = "t/page";
    spec.title = title;
    spec.inner_size = {480, 320};
    // The init script records the label and whether __SHELL__ already existed when the init script
    // ran; page.js branches on that label.
    spec.init_scripts = {"window.TEST_INIT = {label: '" + label + "', afterCore: !!window.__SHELL__};"};
    return spec;
}

// Retries through eventually until xdotool finds a window whose whole name equals the title. The ^
// and $ anchors stop partial matches, and only the first match is kept.
std::string x_window_id(const std::string& title) {
    std::string id;
    eventually([&] {
        id = capture("xdotool search --name '^" + title + "$' 2>/dev/null | head -n1");
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return !id.empty();
    });
    return id;
}

}  // namespace e2e
