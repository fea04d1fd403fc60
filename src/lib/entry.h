#pragma once
// Where the process enters the program: the shell with its plugins, the command handler and the
// setup hook, the built-in context, and the event loop.

#include <string>
#include <vector>

#include "shell/shell.h"

namespace veldrake {

[[noreturn]] void app_main();
[[noreturn]] void run();
void on_run_event(const shell::App& app, shell::RunEvent& event);
void on_second_instance(const shell::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace veldrake
