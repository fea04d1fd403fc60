#pragma once
// Waiting on what a test observes from outside: polled with a generous deadline, never slept on.

#include <chrono>
#include <functional>
#include <string>

namespace e2e {

// Polls `done` until it holds or the deadline passes; whether it held.
bool eventually(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(30));

// Standard output of a shell command line (test-side tools only: xprop, xdotool, python).
std::string capture(const std::string& command);

}  // namespace e2e
