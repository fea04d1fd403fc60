/*
 * Test helpers: eventually re-checks a predicate every 20 ms against a steady-clock deadline, and
 * capture reads a shell command's whole standard output through a pipe.
 */
#include "e2e/shell/poll.h"

#include <cstdio>
#include <thread>

namespace e2e {

bool eventually(const std::function<bool()>& done, std::chrono::seconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A final check after the deadline catches a condition met during the last sleep.
    return done();
}

std::string capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    // A failed popen gives an empty string, the same as a command that printed nothing.
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

}  // namespace e2e
