#include "lib/entry.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/ca_bundle.h"
#include "lib/commands.h"
#include "lib/context.h"
#include "lib/settings_window.h"
#include "lib/setup.h"
#include "lib/state.h"
#include "shell/backend.h"
#include "shell/plugins/autostart.h"
#include "shell/plugins/opener.h"
#include "shell/plugins/single_instance.h"
#include "shell/plugins/updater.h"

namespace veldrake {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// A failure at start-up ends the process at once, without clean-up: one line saying why, and a
// non-zero exit code for whoever started it (never a crash report).
[[noreturn]] void fatal(const std::string& message, const std::string& error) {
    std::string line = message + ": " + error;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

struct ContextJob {
    shell::EmbeddedFiles files;
    shell::Context context;
};

void* context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    context_thread_body(std::move(job->files), &job->context);
    return nullptr;
}

shell::Context make_context() {
    ContextJob job{embedded_files(), {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int err = pthread_create(&thread, &attr, context_thread, &job);
    pthread_attr_destroy(&attr);
    if (err != 0) fatal("unable to create thread with 8MiB stack", std::strerror(err));
    pthread_join(thread, nullptr);
    return std::move(job.context);
}

}  // namespace

void app_main() { run(); }

void run() {
    shell::Builder builder;
    builder.backend(shell::make_desktop_backend());
    builder.plugin(std::make_shared<shell::plugins::SingleInstance>(on_second_instance));
    builder.plugin(std::make_shared<shell::plugins::Opener>());
    builder.plugin(std::make_shared<shell::plugins::Autostart>(std::vector<std::string>{"--autostart"}));
    // The feed and the packages are trusted as the data service is: only the roots built into the program.
    builder.plugin(std::make_shared<shell::plugins::UpdaterPlugin>(data::ca_bundle()));
    builder.invoke_handler([](shell::Invocation& inv) { return dispatch_command(inv); });
    builder.setup(setup_hook);

    auto application = builder.build(make_context());
    if (!application) fatal("error while building VELDRAKE", application.error());
    int code = application->run(on_run_event);
    // The watcher and the runtime's threads are detached and still running: end without running
    // static destructors under them.
    std::fflush(nullptr);
    std::_Exit(code);
}

void on_run_event(const shell::App&, shell::RunEvent& event) {
    if (event.kind() == shell::RunEvent::Kind::ExitRequested && !event.code()) event.prevent_exit();
}

// The second launch's arguments and folder are not used. A launch that arrives before the setup
// hook has made the application state is dropped: the settings window needs that state.
void on_second_instance(const shell::App& app, std::vector<std::string>, std::string) {
    if (app.try_state<AppState>()) open_settings(app);
}

}  // namespace veldrake
