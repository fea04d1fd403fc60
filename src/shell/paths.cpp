#include "shell/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace shell {

// $HOME, else the password entry's folder; only an absolute path counts as a home. Reentrant
// lookup: commands resolve folders on several threads at once.
static Result<std::string> home_dir() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    int error;
    while ((error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (error == 0 && found && found->pw_dir && found->pw_dir[0] == '/') return std::string(found->pw_dir);
    return fail("no home folder");
}

Result<std::string> xdg_dir(const char* var, const char* fallback) {
    if (const char* value = std::getenv(var); value && value[0] == '/') return value;
    auto home = home_dir();
    if (!home) return home;
    return *home + "/" + fallback;
}

const std::string& program_path() {
    static const std::string path = [] {
        char buffer[PATH_MAX];
        ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
        return n > 0 && static_cast<std::size_t>(n) < sizeof buffer ? std::string(buffer, static_cast<std::size_t>(n))
                                                                    : std::string();
    }();
    return path;
}

}  // namespace shell
