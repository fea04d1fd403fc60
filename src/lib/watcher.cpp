/*
 * Polls the power source and the full-screen state in an endless loop and records each reading in
 * the shared state under its own mutex. Changes that matter call sync_pause, and a display list
 * that differs from the stored one posts a wallpaper rebuild to the main thread. The loop takes
 * its sleep and readers as functions; the no-argument watch_loop supplies the real ones.
 */
#include "lib/watcher.h"

#include <thread>

#include "lib/pause.h"
#include "lib/state.h"
#include "lib/wallpapers.h"

namespace veldrake {

bool is_battery_power(const std::optional<std::string>& type) {
    constexpr std::size_t kBuffer = 32;
    // A type of 32 bytes or more counts as unreadable and gives false.
    if (!type || type->size() >= kBuffer) return false;
    return *type == "Battery Power";
}

bool on_battery(const std::string& power_supply_root) {
    return is_battery_power(platform::providing_power_source_type(power_supply_root));
}

bool fullscreen_on_desktop(std::unique_ptr<platform::X11Desktop>& desktop) {
    if (!desktop) desktop = platform::X11Desktop::connect();
    if (!desktop) return false;
    std::optional<platform::DesktopStack> stack = desktop->read();
    if (!stack) {
        // A failed read drops the connection, so the next cycle connects anew.
        desktop.reset();
        return false;
    }
    return platform::fullscreen_present(*stack);
}

void watch_cycle(const shell::App& app, const std::function<bool()>& read_power,
                 const std::function<bool()>& read_fullscreen) {
    auto state = app.state<AppState>();
    bool fullscreen = read_fullscreen();
    bool was_fullscreen;
    {
        std::lock_guard lock(state->fullscreen_mu);
        was_fullscreen = state->fullscreen;
        state->fullscreen = fullscreen;
    }
    bool full_option;
    {
        std::lock_guard lock(state->settings_mu);
        full_option = state->settings.full;
    }
    bool now = read_power();
    bool before;
    {
        std::lock_guard lock(state->on_battery_mu);
        before = state->on_battery;
        state->on_battery = now;
    }
    // A power change already calls sync_pause, which also covers a full-screen change in the same
    // cycle.
    if (now != before) {
        (void)app.emit("wall:power", now);
        sync_pause(app);
    } else if (fullscreen != was_fullscreen && full_option) {
        sync_pause(app);
    }

    if (!has_wallpaper_window(app)) return;
    std::vector<ScreenRect> current = monitor_rects(app);
    bool same;
    {
        std::lock_guard lock(state->screens_mu);
        same = current == state->screens;
    }
    // Window building must run on the main thread, so the rebuild is posted there.
    if (!same) (void)app.run_on_main(rebuild_wallpapers_task(app));
}

void watch_loop(const shell::App& app, const std::function<void()>& sleep, const std::function<bool()>& read_power,
                const std::function<bool()>& read_fullscreen) {
    for (;;) {
        sleep();
        watch_cycle(app, read_power, read_fullscreen);
    }
}

void watch_loop(const shell::App& app) {
    std::unique_ptr<platform::X11Desktop> desktop;
    watch_loop(
        app, [] { std::this_thread::sleep_for(kWatchPeriod); }, [] { return on_battery(); },
        [&] { return fullscreen_on_desktop(desktop); });
}

void watch_thread_main(shell::App app) { watch_loop(app); }

}  // namespace veldrake
