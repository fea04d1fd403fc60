#pragma once
// The apply command: the settings window's "Apply to desktop".

#include "shell/shell.h"

namespace veldrake {

// Reads sid, map, speed, view, fire, util, hud, hide, perf and autostart; stores the choice within
// its allow-lists, writes the settings file, switches the login item when asked, then sends
// "wall:set" or rebuilds the wallpaper windows. Runs as a task of the async runtime.
void apply_wallpaper(shell::Invocation inv);

}  // namespace veldrake
