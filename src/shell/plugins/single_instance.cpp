#include "shell/plugins/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace shell::plugins {

namespace {

// A hand-over message is small: a command line and a folder.
constexpr std::size_t kMaxMessage = 1 << 20;

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size(), sizeof address.sun_path - 1));
    return address;
}

bool same_user(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::getuid();
}

std::vector<std::string> own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] != '\0') continue;
        args.push_back(all.substr(start, i - start));
        start = i + 1;
    }
    return args;
}

std::string current_dir() {
    std::string dir(4096, '\0');
    if (!::getcwd(dir.data(), dir.size())) return {};
    dir.resize(std::strlen(dir.c_str()));
    return dir;
}

bool write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

enum class Peer { Handed, Nobody, Stranger };

// Hands this launch over to a running instance of the same user.
Peer hand_over(const std::string& path) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return Peer::Nobody;
    sockaddr_un address = address_of(path);
    if (::connect(fd.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Peer::Nobody;
    if (!same_user(fd.fd)) return Peer::Stranger;
    Json message = {{"args", own_command_line()}, {"cwd", current_dir()}};
    if (!write_all(fd.fd, message.dump(-1, ' ', false, Json::error_handler_t::replace))) return Peer::Nobody;
    ::shutdown(fd.fd, SHUT_WR);
    timeval timeout{5, 0};
    ::setsockopt(fd.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char ack;
    while (::recv(fd.fd, &ack, 1, 0) < 0 && errno == EINTR) {
    }
    return Peer::Handed;
}

std::optional<std::string> read_message(int fd) {
    timeval timeout{5, 0};  // a peer that stalls must not hold up later launches
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string data;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return data;
        data.append(buffer, static_cast<std::size_t>(n));
        if (data.size() > kMaxMessage) return std::nullopt;
    }
}

void serve(int listener, App app, SingleInstance::Callback callback) {
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        Fd peer(fd);
        // Only launches of the same user may reach the running instance.
        if (!same_user(fd)) continue;
        auto data = read_message(fd);
        if (!data) continue;
        Json message = Json::parse(*data, nullptr, false);
        if (!message.is_object() || !message.contains("args") || !message["args"].is_array()) continue;
        std::vector<std::string> args;
        for (const auto& arg : message["args"])
            if (arg.is_string()) args.push_back(arg.get<std::string>());
        std::string cwd = message.value("cwd", std::string());
        (void)write_all(fd, "1");
        app.spawn([app, callback, args = std::move(args), cwd = std::move(cwd)]() mutable {
            callback(app, std::move(args), std::move(cwd));
        });
    }
}

// Binds the socket path; a socket file of ours that nobody listens on is replaced.
int bind_listener(const std::string& path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_un address = address_of(path);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            if (::chmod(path.c_str(), 0600) == 0 && ::listen(fd, 16) == 0) return fd;
            ::close(fd);
            return -1;
        }
        int error = errno;
        ::close(fd);
        struct stat info {};
        if (error != EADDRINUSE || ::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) ||
            info.st_uid != ::getuid())
            return -1;
        ::unlink(path.c_str());
    }
    return -1;
}

}  // namespace

SingleInstance::SingleInstance(Callback callback) : callback_(std::move(callback)) {}

std::string SingleInstance::socket_path(const std::string& identifier) {
    std::string name = identifier;
    for (char& c : name)
        if (c == '.' || c == '-') c = '_';
    return "/tmp/" + name + "_si.sock";
}

Status SingleInstance::initialize(const App& app) {
    std::string path = socket_path(app.context().config.identifier);
    switch (hand_over(path)) {
        case Peer::Handed:
            std::fflush(nullptr);
            std::_Exit(0);
        case Peer::Stranger:
            // Another user's socket: neither hand over to it nor replace it; run on alone.
            return {};
        case Peer::Nobody:
            break;
    }
    int listener = bind_listener(path);
    if (listener < 0) {
        // Lost a race with a launch that started at the same moment: hand over to it.
        if (hand_over(path) == Peer::Handed) {
            std::fflush(nullptr);
            std::_Exit(0);
        }
        return {};
    }
    std::thread(serve, listener, app, callback_).detach();
    return {};
}

}  // namespace shell::plugins
