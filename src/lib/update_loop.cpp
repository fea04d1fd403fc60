#include "lib/update_loop.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "shell/plugins/updater.h"

namespace veldrake {

namespace {

shell::Result<bool> attempt(const shell::App& app) {
    auto plugin = app.try_state<shell::plugins::UpdaterPlugin>();
    if (!plugin) return shell::fail("the updater plugin is not registered");
    auto updater = plugin->updater(app);
    if (!updater) return shell::fail(updater.error());
    updater->remove_leftovers();
    auto update = updater->check();
    if (!update) return shell::fail(update.error());
    if (!*update) return false;
    auto installed = updater->download_and_install(
        **update, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    if (!installed) return shell::fail(installed.error());
    return true;
}

// The text of the exception being handled.
std::string error_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

void updater_thread_main(shell::App app) {
    updater_loop(app, std::chrono::seconds(VELDRAKE_UPDATE_FIRST_DELAY),
                 std::chrono::seconds(VELDRAKE_UPDATE_INTERVAL));
}

std::future<shell::Result<bool>> check_and_install(const shell::App& app) {
    struct Attempt {
        std::promise<shell::Result<bool>> promise;
        std::atomic<bool> claimed{false};  // by the attempt when it starts, or by the failure to start it
    };
    auto shared = std::make_shared<Attempt>();
    auto result = shared->promise.get_future();
    try {
        // The attempt waits on the network and the disk: the runtime's blocking pool, not its workers.
        app.spawn_blocking([app, shared] {
            if (shared->claimed.exchange(true)) return;
            shell::Result<bool> outcome = false;
            try {
                outcome = attempt(app);
            } catch (...) {
                outcome = shell::fail(error_text());
            }
            shared->promise.set_value(std::move(outcome));
        });
    } catch (...) {
        // A task that could not get a thread may still sit in the pool's queue: it must not run later.
        if (!shared->claimed.exchange(true))
            shared->promise.set_value(shell::fail("cannot start the update attempt: " + error_text()));
    }
    return result;
}

void updater_loop(const shell::App& app, std::chrono::seconds first_delay, std::chrono::seconds interval) {
    std::this_thread::sleep_for(first_delay);
    for (;;) {
        // Whatever an attempt throws is one more failed attempt: nothing on this thread ends the program.
        try {
            if (check_and_install(app).get().value_or(false)) {
                app.restart();
                // The main thread ends the process; this thread does nothing more.
                for (;;) ::pause();
            }
        } catch (...) {
        }
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace veldrake
