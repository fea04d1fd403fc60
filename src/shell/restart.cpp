/*
 * Re-executes the process with its own arguments from /proc/self/cmdline: first from the installed
 * program path, then from that path again after the running image is copied back over it, and last
 * from /proc/self/exe. Descriptors from 3 up are first marked close-on-exec, so a new image
 * inherits only standard input, output and error.
 */
#include "shell/restart.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/paths.h"

namespace shell {

namespace {

// Closes its descriptor when it leaves scope; a negative value from a failed open is skipped.
struct OwnedFd {
    int fd;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
};

// Each argument ends in a NUL, so the bytes a NUL b NUL give {"a", "b"}; bytes after the last NUL
// are dropped.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string current;
    for (char c : all) {
        if (c == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return args;
}

// Returns true only on reaching end of input; EINTR is retried and a short write resumes at the
// first unwritten byte.
bool copy_all(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        for (ssize_t done = 0; done < n;) {
            ssize_t written = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            done += written;
        }
    }
}

// The running image, readable even when its file is gone, copied beside `path` with the image's mode bits,
// flushed, and renamed over it.
bool put_back(const std::string& path) {
    OwnedFd image{::open("/proc/self/exe", O_RDONLY | O_CLOEXEC)};
    struct stat info {};
    if (image.fd < 0 || ::fstat(image.fd, &info) != 0) return false;
    std::string temp = update_file_template(path, "restore");
    int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) return false;
    bool written = copy_all(image.fd, out) && ::fchmod(out, info.st_mode & 07777) == 0 && ::fsync(out) == 0;
    // The close runs even when writing failed, and a failed close also fails the copy.
    written = ::close(out) == 0 && written;
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        (void)::unlink(temp.c_str());
        return false;
    }
    auto slash = path.rfind('/');
    // Syncing the containing folder makes the rename durable; for "/prog" the slash is at 0, so
    // the folder is "/".
    OwnedFd folder{::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd >= 0) (void)::fsync(folder.fd);
    return true;
}

}  // namespace

void restart_program() {
    auto args = own_arguments();
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    const std::string& program = program_path();
    if (!program.empty() && program.front() == '/') {
        ::execv(program.c_str(), argv.data());
        // The installed file does not start here: the program that runs now goes back to its path.
        if (put_back(program)) ::execv(program.c_str(), argv.data());
    }
    ::execv("/proc/self/exe", argv.data());
    std::perror("restart failed");
    std::_Exit(1);
}

}  // namespace shell
