#pragma once
// The program's command handler: the three commands the pages call.

#include "shell/shell.h"

namespace veldrake {

// Whether the invocation named one of the program's commands; the shell answers every other name
// with "Command <name> not found".
bool dispatch_command(shell::Invocation& inv);

}  // namespace veldrake
