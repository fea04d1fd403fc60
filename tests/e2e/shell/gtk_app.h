#pragma once
// A running application on the real desktop backend: built and run on a thread of its own, which
// becomes its main thread; the test drives it through the App handle.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "e2e/shell/poll.h"
#include "shell/shell.h"

namespace e2e {

class GtkApp {
public:
    struct Options {
        shell::Context context;
        shell::CommandHandler commands;
        shell::RunEventHandler on_run_event;
    };
    explicit GtkApp(Options options);
    ~GtkApp();  // exits with 0 when still running, and waits for the loop to end

    shell::App app() const { return app_; }
    int wait_exit();

private:
    std::thread thread_;
    shell::App app_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool ready_ = false;
    std::optional<std::string> error_;
    std::optional<int> code_;
};

// Asks the window manager to close the window, as a pager or a close button does.
void close_as_user(const std::string& window_id);

}  // namespace e2e
