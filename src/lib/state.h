#pragma once
// The one application state, shared by the main thread, runtime workers and the watcher.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "lib/settings.h"
#include "shell/shell.h"

namespace veldrake {

// One display: position and size in physical pixels, as the shell lists it.
struct ScreenRect {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// Each field has its own lock next to it. Lock order: settings_mu may be held while fullscreen_mu or
// on_battery_mu is taken, never the reverse; every other lock is taken alone, one at a time.
// settings_mu stays held while the settings file is written, so writes never overlap.
struct AppState {
    std::mutex settings_mu;
    WallSettings settings;

    std::mutex fullscreen_mu;
    bool fullscreen = false;  // a full-screen program runs, as the watcher last read the desktop

    std::mutex on_battery_mu;
    bool on_battery = false;

    std::mutex pause_item_mu;
    std::shared_ptr<shell::MenuItem> pause_item;

    std::mutex autostart_item_mu;
    std::shared_ptr<shell::MenuItem> autostart_item;

    std::mutex screens_mu;
    std::vector<ScreenRect> screens;

    AppState(WallSettings initial, bool battery) : settings(std::move(initial)), on_battery(battery) {}

    // A copy of the record, taken under its lock.
    WallSettings settings_snapshot() {
        std::lock_guard lock(settings_mu);
        return settings;
    }
    bool battery() {
        std::lock_guard lock(on_battery_mu);
        return on_battery;
    }
};

}  // namespace veldrake
