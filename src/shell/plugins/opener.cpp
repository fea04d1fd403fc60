/*
 * Registers a copy of itself as state and opens URLs by spawning xdg-open, or the program in
 * `with`, found through PATH.
 */
#include "shell/plugins/opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace shell::plugins {

Status Opener::initialize(const App& app) {
    (void)app.manage(std::make_shared<Opener>(*this));
    return {};
}

Status Opener::open_url(const std::string& url, const std::optional<std::string>& with) const {
    std::string program = with.value_or("xdg-open");
    std::vector<std::string> args = {program, url};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) return fail("failed to open " + url + " with " + program + ": " + std::strerror(error));
    // Not waited for by the caller; reaped here so no zombie remains.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace shell::plugins
