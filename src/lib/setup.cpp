/*
 * Runs start-up once the shell is ready. Settings are loaded into a shared AppState, the tray
 * menu's pause and autostart items are stored under their locks, and the status icon is created.
 * Then the settings window opens when no sid is stored, otherwise the wallpapers are built.
 * Finally the updater and watcher start on detached threads through start_detached.
 */
#include "lib/setup.h"

#include <pthread.h>

#include <cstring>
#include <memory>

#include "lib/menu.h"
#include "lib/settings_window.h"
#include "lib/state.h"
#include "lib/update_loop.h"
#include "lib/wallpapers.h"
#include "lib/watcher.h"

namespace veldrake {

static void* run_body(void* raw) {
    // Takes ownership of the heap function, which is freed when the body returns.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
    (*body)();
    return nullptr;
}

shell::Status start_detached(std::function<void()> body) {
    constexpr std::size_t kStack = 2 * 1024 * 1024;
    pthread_attr_t attr;
    if (int err = pthread_attr_init(&attr)) return shell::fail(std::string("thread: ") + std::strerror(err));
    int err = pthread_attr_setstacksize(&attr, kStack);
    if (!err) err = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_t thread;
    if (!err) err = pthread_create(&thread, &attr, run_body, owned.get());
    pthread_attr_destroy(&attr);
    if (err) return shell::fail(std::string("failed to spawn thread: ") + std::strerror(err));
    (void)owned.release();
    return {};
}

shell::Status setup_hook(const shell::App& app) { return setup_hook_with_updater(app, updater_thread_main); }

shell::Status setup_hook_with_updater(const shell::App& app, const UpdaterLoop& updater_loop) {
    (void)app.set_accessory_policy();
    WallSettings settings = load_settings(app);
    bool battery = on_battery();
    app.manage(std::make_shared<AppState>(std::move(settings), battery));

    auto state = app.state<AppState>();
    WallSettings snapshot = state->settings_snapshot();
    TrayMenu tray = build_menu(app, snapshot);
    {
        std::lock_guard lock(state->pause_item_mu);
        state->pause_item = tray.pause;
    }
    {
        std::lock_guard lock(state->autostart_item_mu);
        state->autostart_item = tray.autostart;
    }
    if (auto status = create_status_icon(app, tray); !status) return status;

    // No stored sid means no choice yet, so the picker opens instead of wallpapers.
    if (!snapshot.sid)
        open_settings(app);
    else
        build_wallpapers(app);

    if (updater_loop) {
        // Each lambda copies app, so the thread keeps its own handle.
        if (auto status = start_detached([app, updater_loop] { updater_loop(app); }); !status) return status;
    }
    return start_detached([app] { watch_thread_main(app); });
}

}  // namespace veldrake
