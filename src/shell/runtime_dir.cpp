/*
 * Chooses the folder for runtime files from candidates that pass private_folder, kept in
 * preference order and counted once per device and inode. runtime_dir scans, makes a folder under
 * /tmp only when the scan finds none, then scans again so the new folder is found by the same
 * rule.
 */
#include "shell/runtime_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace shell {

namespace {

// A folder that only this user may enter and write, so nobody else can put anything in it.
bool private_folder(const struct stat& info) {
    // Permission bits must be exactly 0700: 0750 or 0701 fail.
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0777) == 0700;
}

std::optional<RuntimeFolder> private_at(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links here; an empty or relative path, such as an unset
    // XDG_RUNTIME_DIR, is rejected.
    if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &info) != 0 || !private_folder(info))
        return std::nullopt;
    return RuntimeFolder{path, info.st_dev, info.st_ino};
}

// This user's private folders under /tmp: the plain one and any made beside it while another user held
// its name, sorted by name.
std::vector<RuntimeFolder> tmp_folders(const std::string& plain) {
    std::vector<RuntimeFolder> found;
    const std::string prefix = plain.substr(std::strlen("/tmp/"));
    DIR* dir = ::opendir("/tmp");
    if (!dir) return found;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        // Keeps the plain name and names continuing with a dot, such as "x_si.1000.Ab12Cd"; an
        // equal name passes the first test, so the index is in range.
        if (name != prefix && !(name.starts_with(prefix) && name[prefix.size()] == '.')) continue;
        std::string path = "/tmp/" + std::string(name);
        struct stat info {};
        // lstat here, so a symbolic link is never taken as a folder.
        if (::lstat(path.c_str(), &info) == 0 && private_folder(info))
            found.push_back({path, info.st_dev, info.st_ino});
    }
    ::closedir(dir);
    // The plain name is a prefix of the others, so it sorts first.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return found;
}

}  // namespace

std::string tmp_runtime_folder(const std::string& identifier) {
    std::string name = identifier;
    for (char& c : name)
        if (c == '.' || c == '-') c = '_';
    // For identifier "a.b-c" and uid 1000 this gives "/tmp/a_b_c_si.1000".
    return "/tmp/" + name + "_si." + std::to_string(::getuid());
}

std::vector<RuntimeFolder> runtime_folders(const std::string& tmp_folder) {
    std::vector<RuntimeFolder> folders;
    auto add = [&](RuntimeFolder folder) {
        // The same folder under two paths, such as XDG_RUNTIME_DIR set to /run/user/<uid>, keeps
        // the first path seen.
        auto same = [&](const RuntimeFolder& f) { return f.key() == folder.key(); };
        if (std::none_of(folders.begin(), folders.end(), same)) folders.push_back(std::move(folder));
    };
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (auto folder = private_at(runtime ? runtime : "")) add(std::move(*folder));
    if (auto folder = private_at("/run/user/" + std::to_string(::getuid()))) add(std::move(*folder));
    for (auto& folder : tmp_folders(tmp_folder)) add(std::move(folder));
    return folders;
}

Status make_tmp_runtime_folder(const std::string& tmp_folder) {
    if (::mkdir(tmp_folder.c_str(), 0700) == 0) {
        ::chmod(tmp_folder.c_str(), 0700);  // whatever the file-creation mask left of it
        return {};
    }
    struct stat info {};
    // errno is still mkdir's; an existing folder is reused only when it passes private_folder,
    // otherwise a fresh one is made beside it.
    if (errno == EEXIST && ::lstat(tmp_folder.c_str(), &info) == 0 && private_folder(info)) return {};
    std::string fresh = tmp_folder + ".XXXXXX";
    if (!::mkdtemp(fresh.data())) return fail(fresh + ": " + std::strerror(errno));
    ::chmod(fresh.c_str(), 0700);
    return {};
}

Result<std::string> runtime_dir(const std::string& identifier) {
    const std::string tmp = tmp_runtime_folder(identifier);
    auto folders = runtime_folders(tmp);
    if (folders.empty()) {
        if (auto made = make_tmp_runtime_folder(tmp); !made) return fail(made.error());
        folders = runtime_folders(tmp);
        if (folders.empty()) return fail(tmp + ": no private folder for runtime files");
    }
    return folders.front().path;
}

}  // namespace shell
