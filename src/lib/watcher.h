#pragma once
// The power and display watcher: polls both every 2 seconds on a thread of its own.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/power.h"
#include "platform/x11_desktop.h"
#include "shell/shell.h"

namespace veldrake {

// Whether the providing power source is the battery; every failure gives false.
bool on_battery(const std::string& power_supply_root = platform::kPowerSupplyRoot);

// True exactly for "Battery Power"; a type that does not fit a 32-byte buffer with its end mark is
// an unreadable one.
bool is_battery_power(const std::optional<std::string>& power_source_type);

// Whether a full-screen program (the active window, in the full-screen state) runs now. Reads the stack
// over `desktop`, connecting first when it is null and dropping it when the read fails; no desktop
// gives false.
bool fullscreen_on_desktop(std::unique_ptr<platform::X11Desktop>& desktop);

// One cycle after the sleep: the full-screen flag takes the reading, and a change → sync_pause while
// the full option is on; power change → "wall:power" and sync_pause; while a wallpaper window
// exists, a display list other than the stored one → rebuild posted to the main thread.
void watch_cycle(const shell::App& app, const std::function<bool()>& read_power,
                 const std::function<bool()>& read_fullscreen);

[[noreturn]] void watch_loop(const shell::App& app, const std::function<void()>& sleep,
                             const std::function<bool()>& read_power, const std::function<bool()>& read_fullscreen);
[[noreturn]] void watch_loop(const shell::App& app);

// The watcher thread's entry.
[[noreturn]] void watch_thread_main(shell::App app);

inline constexpr std::chrono::seconds kWatchPeriod{2};

}  // namespace veldrake
