#pragma once
// The pause rule and the "wall:pause" event.

#include "lib/state.h"
#include "shell/shell.h"

namespace veldrake {

// Paused by the user, behind a full-screen application (when full is set), or on battery with the
// battery option "pause".
bool effective_pause(AppState& state);

// Sends "wall:pause" with the rule's result to every page and sets the pause item's text by the
// user's own pause. Callable from any thread.
void sync_pause(const shell::App& app);

}  // namespace veldrake
