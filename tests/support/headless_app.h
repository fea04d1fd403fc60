#pragma once
// A running application on the in-memory backend: its event loop runs on a thread of its own,
// which is the application's main thread; the test drives it through the App handle.

#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "shell/backends/headless/headless.h"
#include "shell/shell.h"

namespace testing_support {

class HeadlessApp {
public:
    struct Options {
        shell::Context context;
        shell::SetupHook setup;
        shell::CommandHandler commands;
        shell::RunEventHandler on_run_event;
        std::vector<std::shared_ptr<shell::Plugin>> plugins;
        // Called before the loop starts, e.g. to set the displays the setup hook will see.
        std::function<void(shell::HeadlessBackend&)> prepare;
        // A restart re-executes the process, as the program's does; otherwise it only ends the loop.
        bool restart_reexecutes = false;
    };
    explicit HeadlessApp(Options options);
    ~HeadlessApp();  // exits with 0 when still running

    shell::App app() const { return app_; }
    shell::HeadlessBackend& backend() const { return *backend_; }
    // Waits for the loop to end; its exit code.
    int wait_exit();
    bool exited_within(std::chrono::milliseconds timeout);

private:
    std::shared_ptr<shell::HeadlessBackend> backend_ = std::make_shared<shell::HeadlessBackend>();
    shell::App app_;
    std::future<int> exit_;
    std::optional<int> code_;
};

// The smallest context the shell runs with: identifier, name, version and the page grants.
shell::Context test_context();

}  // namespace testing_support
