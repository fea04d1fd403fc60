/*
 * Starts an application on the in-memory backend with its event loop on a worker thread and keeps
 * the future of its exit code. The constructor blocks until the setup hook has run on that loop;
 * the destructor asks a still-running loop to exit with 0 and waits for it.
 */
#include "support/headless_app.h"

#include <cstdio>
#include <cstdlib>

#include "shell/core.h"

namespace testing_support {

HeadlessApp::HeadlessApp(Options options) {
    shell::Builder builder;
    builder.backend(backend_);
    for (auto& plugin : options.plugins) builder.plugin(plugin);
    if (options.commands) builder.invoke_handler(options.commands);
    std::promise<void> ready;
    auto ready_future = ready.get_future();
    auto setup = options.setup;
    // ready is captured by reference from this frame; the wait at the end of the constructor keeps
    // the frame alive until set_value has run.
    builder.setup([setup, &ready](const shell::App& app) -> shell::Status {
        shell::Status status = setup ? setup(app) : shell::Status{};
        ready.set_value();
        return status;
    });
    auto application = builder.build(std::move(options.context));
    if (!application) {
        std::fprintf(stderr, "test application failed to build: %s\n", application.error().c_str());
        std::abort();
    }
    app_ = application->handle();
    if (options.prepare) options.prepare(*backend_);
    shell::RunEventHandler on_event = options.on_run_event;
    if (!on_event) on_event = [](const shell::App&, shell::RunEvent&) {};
    // By default the loop alone: a restart ends it with the restart code rather than re-executing the test.
    exit_ = std::async(std::launch::async,
                       [application = *application, on_event, reexec = options.restart_reexecutes]() mutable {
                           // With reexec the application's own run handles a restart; otherwise
                           // only the core's loop runs.
                           return reexec ? application.run(on_event) : application.handle().core().run(on_event);
                       });
    ready_future.wait();
}

HeadlessApp::~HeadlessApp() {
    if (!code_ && exit_.valid()) {
        app_.exit(0);
        wait_exit();
    }
}

int HeadlessApp::wait_exit() {
    // A future's get works only once, so the code is cached and later calls return it.
    if (!code_) code_ = exit_.get();
    return *code_;
}

bool HeadlessApp::exited_within(std::chrono::milliseconds timeout) {
    if (code_) return true;
    if (exit_.wait_for(timeout) != std::future_status::ready) return false;
    code_ = exit_.get();
    return true;
}

shell::Context test_context() {
    shell::Context context;
    context.config.product_name = "VELDRAKE";
    context.config.version = "0.3.0";
    context.config.identifier = "app.veldrake.desktop";
    context.acl.allowed["plugin:event|listen"] = {shell::Grant{true, {"settings", "wall-*"}}};
    return context;
}

}  // namespace testing_support
