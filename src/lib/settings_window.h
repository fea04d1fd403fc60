#pragma once
// The settings window: the page in picker mode.

#include "shell/shell.h"

namespace veldrake {

// Brings the "settings" window to the front, or builds it. Any thread; failures are dropped.
void open_settings(const shell::App& app);

}  // namespace veldrake
