#include "shell/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace shell {

static std::string home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string xdg_dir(const char* var, const char* fallback) {
    if (const char* value = std::getenv(var); value && value[0] == '/') return value;
    return home_dir() + "/" + fallback;
}

}  // namespace shell
