#pragma once
// The background update: a check soon after start and then one every six hours, each a check-and-install
// attempt of the updater plugin; an installed update restarts the program. Nothing is asked, shown or
// logged.

#include <chrono>
#include <future>

#include "shell/shell.h"

namespace veldrake {

// The updater thread's entry: the loop with the program's delays (45 s, then 6 hours; shorter in test
// builds).
void updater_thread_main(shell::App app);

// Waits `first_delay`, then runs one attempt after another, `interval` after the end of each; an attempt
// that installed an update restarts the application and the thread goes no further. Whatever an attempt
// fails with, thrown or returned, is dropped.
[[noreturn]] void updater_loop(const shell::App& app, std::chrono::seconds first_delay, std::chrono::seconds interval);

// One attempt on the shell's async runtime: true when an update was installed, false when there was
// none, else the updater plugin's error text (or why the attempt could not start). Never throws.
std::future<shell::Result<bool>> check_and_install(const shell::App& app);

}  // namespace veldrake
