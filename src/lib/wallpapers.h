#pragma once
// One desktop-level, click-through wallpaper window per display.

#include <functional>
#include <vector>

#include "lib/state.h"
#include "shell/shell.h"

namespace veldrake {

inline constexpr const char* kWallpaperPrefix = "wall-";

bool is_wallpaper_label(const std::string& label);
bool has_wallpaper_window(const shell::App& app);

// The displays in the shell's order, physical pixels; empty when they cannot be listed.
std::vector<ScreenRect> monitor_rects(const shell::App& app);

// Destroys every wallpaper window and builds one per display from the current settings; stores the
// display list in screens. Main thread only; failures are dropped.
void build_wallpapers(const shell::App& app);

// build_wallpapers as a task for run_on_main, holding its own copy of the handle.
std::function<void()> rebuild_wallpapers_task(shell::App app);

}  // namespace veldrake
