#pragma once
// What the program does once, when the shell's event loop is ready.

#include <functional>

#include "shell/shell.h"

namespace veldrake {

// The updater thread's body (runs forever with its own copy of the handle).
using UpdaterLoop = std::function<void(shell::App)>;

// Accessory policy, settings, power, AppState, menu and status icon, first windows, then the
// updater thread (when given; setup_hook gives updater_thread_main) and the watcher thread. An error
// is fatal.
shell::Status setup_hook(const shell::App& app);
shell::Status setup_hook_with_updater(const shell::App& app, const UpdaterLoop& updater_loop);

// A detached thread with a 2 MiB stack; an error when it cannot be started.
shell::Status start_detached(std::function<void()> body);

}  // namespace veldrake
