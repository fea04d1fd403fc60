#pragma once
// Starting the program anew in this process, as a restart after an installed update does.

namespace shell {

// Re-executes the program file this process was started from (program_path(), after an update the
// installed file) with the same arguments, handing on nothing this process holds open. When that file
// cannot be started, the running program is put back at its path and started from there, so the program
// goes on as before; when even that fails, the running image itself is started. Never returns.
[[noreturn]] void restart_program();

}  // namespace shell
