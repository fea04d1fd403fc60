#include "lib/update_loop.h"

#include <unistd.h>

#include <exception>
#include <memory>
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

}  // namespace

void updater_thread_main(shell::App app) {
    updater_loop(app, std::chrono::seconds(VELDRAKE_UPDATE_FIRST_DELAY),
                 std::chrono::seconds(VELDRAKE_UPDATE_INTERVAL));
}

std::future<shell::Result<bool>> check_and_install(const shell::App& app) {
    auto promise = std::make_shared<std::promise<shell::Result<bool>>>();
    auto result = promise->get_future();
    // The attempt waits on the network and the disk: the runtime's blocking pool, not its workers.
    app.spawn_blocking([app, promise] {
        try {
            promise->set_value(attempt(app));
        } catch (const std::exception& e) {
            promise->set_value(shell::fail(e.what()));
        }
    });
    return result;
}

void updater_loop(const shell::App& app, std::chrono::seconds first_delay, std::chrono::seconds interval) {
    std::this_thread::sleep_for(first_delay);
    for (;;) {
        bool installed = false;
        try {
            // A failed attempt is dropped: the next one comes after the interval.
            installed = check_and_install(app).get().value_or(false);
        } catch (const std::future_error&) {
        }
        if (installed) {
            app.restart();
            // The main thread ends the process; this thread does nothing more.
            for (;;) ::pause();
        }
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace veldrake
