#pragma once
// The start object window.CVL_INIT that each window's page reads before its own scripts run.

#include <string>

#include "lib/settings.h"
#include "shell/shell.h"

namespace veldrake {

// {battery, fps, full, quality} of the record.
shell::Json perf_to_json(const WallSettings& settings);

// "window.CVL_INIT = <compact JSON, sorted keys>;"
std::string init_script(const WallSettings& settings, bool ui, bool paused, bool autostart, bool batt);

}  // namespace veldrake
