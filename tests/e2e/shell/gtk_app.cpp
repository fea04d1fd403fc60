#include "e2e/shell/gtk_app.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "shell/backend.h"

namespace e2e {

GtkApp::GtkApp(Options options) {
    thread_ = std::thread([this, options = std::move(options)]() mutable {
        shell::Builder builder;
        builder.backend(shell::make_desktop_backend());
        if (options.commands) builder.invoke_handler(options.commands);
        builder.setup([this](const shell::App&) -> shell::Status {
            std::lock_guard lock(mu_);
            ready_ = true;
            cv_.notify_all();
            return {};
        });
        auto application = builder.build(std::move(options.context));
        if (!application) {
            std::lock_guard lock(mu_);
            error_ = application.error();
            cv_.notify_all();
            return;
        }
        {
            std::lock_guard lock(mu_);
            app_ = application->handle();
        }
        auto handler = options.on_run_event;
        int code = application->run(handler ? handler : [](const shell::App&, shell::RunEvent&) {});
        {
            std::lock_guard lock(mu_);
            code_ = code;
            cv_.notify_all();
        }
        // This thread is WebKit's main thread. When it ends, WebKit's clean-up for it can wait forever on
        // its own message threads; the program never ends its main thread but the process, so this one
        // stays until the test program ends.
        for (;;) pause();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ready_ || error_ || code_; });
    if (error_) {
        std::fprintf(stderr, "test application failed to build: %s\n", error_->c_str());
        std::abort();
    }
}

GtkApp::~GtkApp() {
    bool running = false;
    {
        std::lock_guard lock(mu_);
        running = !code_ && app_;
    }
    if (running) app_.exit(0);
    wait_exit();
    thread_.detach();
}

int GtkApp::wait_exit() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return code_.has_value(); });
    return *code_;
}

}  // namespace e2e
