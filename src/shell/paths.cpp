#include "shell/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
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

Result<FileIdentity> file_identity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail("cannot find " + path + ": " + std::strerror(errno));
    return FileIdentity{info.st_dev, info.st_ino};
}

namespace {

struct ProgramFile {
    std::string path;
    std::optional<FileIdentity> identity;
};

const ProgramFile& program_file() {
    static const ProgramFile file = [] {
        ProgramFile found;
        // The link names the image even when its file is gone.
        if (auto image = file_identity("/proc/self/exe")) found.identity = *image;
        char buffer[PATH_MAX];
        ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return found;
        found.path.assign(buffer, static_cast<std::size_t>(n));
        // The system adds this to the name of an image whose file was replaced or removed; the program's
        // path is the one before it, unless a file of that very name is the image.
        constexpr std::string_view kDeleted = " (deleted)";
        if (found.path.ends_with(kDeleted)) {
            auto named = file_identity(found.path);
            if (!named || !found.identity || *named != *found.identity)
                found.path.resize(found.path.size() - kDeleted.size());
        }
        return found;
    }();
    return file;
}

}  // namespace

const std::string& program_path() { return program_file().path; }

const std::optional<FileIdentity>& program_identity() { return program_file().identity; }

std::string update_file_template(const std::string& program, std::string_view kind) {
    auto slash = program.rfind('/') + 1;
    return program.substr(0, slash) + "." + program.substr(slash) + "." + std::string(kind) + "-" +
           std::to_string(::getpid()) + "-XXXXXX";
}

}  // namespace shell
