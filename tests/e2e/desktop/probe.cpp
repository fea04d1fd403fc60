// The desktop core on the real desktop backend, with a probe page in place of the wallpaper page:
// the page reports its start object and every "wall:" event it receives, one line each on stdout
// ("report <window> <kind> <json>"). Ends when standard input closes.

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "e2e/shell/page_table.h"
#include "lib/apply.h"
#include "lib/setup.h"
#include "shell/backend.h"
#include "shell/plugins/autostart.h"
#include "shell/plugins/opener.h"
#include "shell/scripts.h"
#include "support/headless_app.h"

namespace {

const char* kProbePage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<script>
(function () {
  var S = window.__SHELL__;
  function report(kind, data) { return S.core.invoke('report', { kind: kind, data: data }); }
  ['wall:power', 'wall:pause', 'wall:set'].forEach(function (name) {
    S.event.listen(name, function (payload) { report(name, payload); });
  });
  report('start', window.CVL_INIT === undefined ? null : window.CVL_INIT);
})();
</script></head><body></body></html>
)";

std::mutex out_mu;

bool handle(shell::Invocation& inv) {
    if (inv.command == "report") {
        {
            std::lock_guard lock(out_mu);
            std::printf("report %s %s %s\n", inv.window_label.c_str(), inv.payload.value("kind", "").c_str(),
                        inv.payload.value("data", shell::Json()).dump().c_str());
            std::fflush(stdout);
        }
        inv.responder.resolve(true);
        return true;
    }
    if (inv.command == "apply_wallpaper") {
        inv.app.spawn([inv = std::move(inv)]() mutable { veldrake::apply_wallpaper(std::move(inv)); });
        return true;
    }
    return false;
}

}  // namespace

int main() {
    static e2e::PageTable pages(std::vector<std::pair<std::string, std::string>>{{"/en/wall.html", kProbePage}});
    shell::Context context = testing_support::test_context();
    context.global_scripts = shell::scripts::global_scripts();
    context.assets = pages.files;

    shell::Builder builder;
    builder.backend(shell::make_desktop_backend());
    builder.plugin(std::make_shared<shell::plugins::Autostart>(std::vector<std::string>{"--autostart"}));
    builder.plugin(std::make_shared<shell::plugins::Opener>());
    builder.invoke_handler(handle);
    builder.setup(veldrake::setup_hook);
    auto application = builder.build(std::move(context));
    if (!application) {
        std::fprintf(stderr, "probe failed to build: %s\n", application.error().c_str());
        return 1;
    }
    shell::App app = application->handle();
    std::thread([app] {
        while (std::getchar() != EOF) {
        }
        app.exit(0);
    }).detach();
    int code = application->run([](const shell::App&, shell::RunEvent& event) {
        if (event.kind() == shell::RunEvent::Kind::ExitRequested && !event.code()) event.prevent_exit();
    });
    // The watcher thread runs until the process ends: end it at once rather than under it.
    std::fflush(stdout);
    std::_Exit(code);
}
