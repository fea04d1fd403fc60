#pragma once
// A file descriptor closed, and a temporary file removed, when their owner goes.

#include <unistd.h>

#include <string>
#include <utility>

namespace shell::plugins {

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Removed unless kept; an empty path names nothing.
struct TempFile {
    std::string path;
    bool keep = false;
    explicit TempFile(std::string p) : path(std::move(p)) {}
    ~TempFile() {
        if (!path.empty() && !keep) ::unlink(path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
};

}  // namespace shell::plugins
