#include "shell/plugins/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>

#include "shell/runtime_dir.h"

namespace shell::plugins {

namespace {

// A hand-over message is small: a command line and a folder.
constexpr std::size_t kMaxMessage = 1 << 20;
// How long a peer may take to send its whole message; a stalled one is dropped so later launches get through.
constexpr auto kMessageTime = std::chrono::seconds(2);
// How long a launch waits for the running instance to take its message.
constexpr timeval kAnswerTime{5, 0};

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int release() { return std::exchange(fd, -1); }
};

Result<sockaddr_un> address_of(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return fail("socket path too long: " + path);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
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

// ---- the folders an instance may listen in --------------------------------------------------

using Folder = RuntimeFolder;

// Every runtime folder of this user in which the socket's path fits in an address, preferred first.
std::vector<Folder> instance_folders(const std::string& name, const std::string& plain) {
    std::vector<Folder> folders = runtime_folders(plain);
    std::erase_if(folders, [&](const Folder& folder) { return !address_of(folder.path + "/" + name + ".sock"); });
    return folders;
}

std::vector<std::pair<dev_t, ino_t>> keys_of(const std::vector<Folder>& folders) {
    std::vector<std::pair<dev_t, ino_t>> keys;
    for (const auto& folder : folders) keys.push_back(folder.key());
    std::sort(keys.begin(), keys.end());
    return keys;
}

// ---- finding the running instance -----------------------------------------------------------

// What a socket path holds, seen from this user.
struct Probe {
    enum Kind {
        Free,      // nothing there
        Stale,     // this user's socket file that nobody listens on
        Ours,      // this user's running instance; `fd` is connected to it
        OursBusy,  // this user's socket that neither answers nor refuses
        Taken,     // something that is not ours to replace
    } kind;
    Fd fd{-1};
};

Probe probe(const std::string& path, const sockaddr_un& address) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {errno == ENOENT ? Probe::Free : Probe::Taken};
    if (!S_ISSOCK(info.st_mode)) return {Probe::Taken};
    bool mine = info.st_uid == ::getuid();
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return {Probe::Taken};  // cannot tell: leave it, and binding says why
    ::setsockopt(fd.fd, SOL_SOCKET, SO_SNDTIMEO, &kAnswerTime, sizeof kAnswerTime);
    int result;
    do {
        result = ::connect(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        if (!same_user(fd.fd)) return {Probe::Taken};
        return {Probe::Ours, std::move(fd)};
    }
    if (errno == ENOENT) return {Probe::Free};
    if (!mine) return {Probe::Taken};
    return {errno == ECONNREFUSED ? Probe::Stale : Probe::OursBusy};
}

Result<Fd> listen_at(const std::string& path, const sockaddr_un& address) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
    if (::bind(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(path + ": " + std::strerror(errno));
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.fd, SOMAXCONN) != 0) {
        int error = errno;
        ::unlink(path.c_str());
        return fail(path + ": " + std::strerror(error));
    }
    return fd;
}

// One folder's lock: launches of one user take turns looking for the running instance and becoming it.
Result<Fd> lock_folder(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.fd < 0) return fail(path + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid())
        return fail(path + ": not a lock file of this user");
    int result;
    do {
        result = ::flock(fd.fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return fail(path + ": " + std::strerror(errno));
    return fd;
}

// Every folder's lock, always in the same order, so launches that lock overlapping sets never deadlock.
Result<std::vector<Fd>> lock_folders(std::vector<Folder> folders, const std::string& name) {
    std::sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) { return a.key() < b.key(); });
    std::vector<Fd> locks;
    for (const auto& folder : folders) {
        auto lock = lock_folder(folder.path + "/" + name + ".lock");
        if (!lock) return fail(lock.error());
        locks.push_back(std::move(*lock));
    }
    return locks;
}

struct Found {
    Fd running{-1};   // connected to the running instance
    Fd listener{-1};  // this launch is the instance now
};

// Run while every folder's lock is held. All folders are looked at before binding, so an instance in
// any of them is found; a new one listens in the first folder it can.
Result<Found> find_or_become(const std::vector<Folder>& folders, const std::string& name) {
    std::vector<std::string> paths;
    std::vector<sockaddr_un> addresses;
    std::vector<Probe> probes;
    for (const auto& folder : folders) {
        paths.push_back(folder.path + "/" + name + ".sock");
        auto address = address_of(paths.back());
        if (!address) return fail(address.error());
        addresses.push_back(*address);
        probes.push_back(probe(paths.back(), *address));
        if (probes.back().kind == Probe::Ours) return Found{std::move(probes.back().fd), Fd(-1)};
        // A busy instance of ours still runs: never start a second one beside it.
        if (probes.back().kind == Probe::OursBusy) return Found{};
    }
    std::string error = "no folder to listen in";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (probes[i].kind == Probe::Taken) {
            error = paths[i] + ": not a socket of this user";
            continue;
        }
        if (probes[i].kind == Probe::Stale) ::unlink(paths[i].c_str());
        auto listener = listen_at(paths[i], addresses[i]);
        if (listener) return Found{Fd(-1), std::move(*listener)};
        error = listener.error();
    }
    return fail(error);
}

// Locks the folders there are, looks again, and goes on once no folder has come meanwhile: every
// launch then holds the lock of the first private folder ever made, so launches that decide take turns.
Result<Found> find_or_become(const std::string& name, const std::string& plain) {
    constexpr int kRounds = 16;
    std::vector<std::pair<dev_t, ino_t>> held;
    std::vector<Fd> locks;
    for (int round = 0; round < kRounds; ++round) {
        auto folders = instance_folders(name, plain);
        if (folders.empty()) {
            if (auto made = make_tmp_runtime_folder(plain); !made) return fail(made.error());
            continue;
        }
        if (!held.empty() && keys_of(folders) == held) return find_or_become(folders, name);
        locks.clear();
        auto taken = lock_folders(folders, name);
        if (!taken) return fail(taken.error());
        locks = std::move(*taken);
        held = keys_of(folders);
    }
    return fail(plain + ": no private folder to listen in");
}

// Hands this launch over on a connection to the running instance; false when it went away meanwhile.
bool hand_over(int fd) {
    Json message = {{"args", own_command_line()}, {"cwd", current_dir()}};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kAnswerTime, sizeof kAnswerTime);
    if (!write_all(fd, message.dump(-1, ' ', false, Json::error_handler_t::replace))) return false;
    ::shutdown(fd, SHUT_WR);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kAnswerTime, sizeof kAnswerTime);
    char answer;
    while (::recv(fd, &answer, 1, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// ---- serving later launches -----------------------------------------------------------------

struct Launch {
    std::vector<std::string> args;
    std::string cwd;
};

// Accepts exactly {"args": [text, ...], "cwd": text} and stops at the first thing that is not.
class LaunchReader : public nlohmann::json_sax<Json> {
public:
    Launch launch;
    bool complete() const { return has_args_ && has_cwd_ && level_ == 0 && closed_; }

    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool string(string_t& value) override {
        if (level_ == 2) {
            launch.args.push_back(std::move(value));
            return true;
        }
        if (level_ != 1 || key_ != "cwd" || has_cwd_) return false;
        launch.cwd = std::move(value);
        has_cwd_ = true;
        return true;
    }
    bool start_object(std::size_t) override {
        if (level_ != 0 || closed_) return false;
        level_ = 1;
        return true;
    }
    bool key(string_t& name) override {
        key_ = name;
        return level_ == 1 && (name == "args" || name == "cwd");
    }
    bool end_object() override {
        level_ = 0;
        closed_ = true;
        return true;
    }
    bool start_array(std::size_t) override {
        if (level_ != 1 || key_ != "args" || has_args_) return false;
        level_ = 2;
        return true;
    }
    bool end_array() override {
        level_ = 1;
        has_args_ = true;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    int level_ = 0;  // 0 outside, 1 in the object, 2 in the argument list
    std::string key_;
    bool has_args_ = false, has_cwd_ = false, closed_ = false;
};

std::optional<Launch> parse_launch(const std::string& data) {
    LaunchReader reader;
    if (!Json::sax_parse(data, &reader, Json::input_format_t::json, true) || !reader.complete()) return std::nullopt;
    return std::move(reader.launch);
}

// The whole message up to the peer's end of sending; nothing when it is too big or too slow.
std::optional<std::string> read_message(int fd) {
    auto deadline = std::chrono::steady_clock::now() + kMessageTime;
    std::string data;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{fd, POLLIN, 0};
        int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return std::nullopt;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return data;
        if (data.size() + static_cast<std::size_t>(n) > kMaxMessage) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

void serve_one(int fd, const App& app, const SingleInstance::Callback& callback) {
    // Only launches of the same user may reach the running instance.
    if (!same_user(fd)) return;
    auto data = read_message(fd);
    if (!data) return;
    auto launch = parse_launch(*data);
    if (!launch) return;
    (void)write_all(fd, "1");
    app.spawn([app, callback, launch = std::move(*launch)]() mutable {
        callback(app, std::move(launch.args), std::move(launch.cwd));
    });
}

void serve(int listener, App app, SingleInstance::Callback callback) {
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EINTR && errno != ECONNABORTED) {
                // Out of descriptors or memory for a moment: keep listening once some are free again.
                ::poll(nullptr, 0, 100);
            }
            continue;
        }
        Fd peer(fd);
        try {
            serve_one(fd, app, callback);
        } catch (...) {
            // A launch that cannot be served is dropped; the instance keeps listening.
        }
    }
}

// Each folder holds "<name>.sock" and the launches' lock "<name>.lock": the name of the private folder
// under /tmp, without its uid.
std::string file_name(const std::string& plain) {
    std::string name = plain.substr(std::strlen("/tmp/"));
    return name.substr(0, name.rfind('.'));
}

[[noreturn]] void end_handed_over() {
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace

SingleInstance::SingleInstance(Callback callback) : callback_(std::move(callback)) {}

Status SingleInstance::initialize(const App& app) {
    const std::string plain = tmp_runtime_folder(app.context().config.identifier);
    const std::string name = file_name(plain);
    // An instance that goes away between being found and being told is looked for once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto found = find_or_become(name, plain);
        if (!found) return fail(found.error());
        if (found->listener.fd >= 0) {
            std::thread(serve, found->listener.release(), app, callback_).detach();
            return {};
        }
        if (found->running.fd < 0 || hand_over(found->running.fd)) end_handed_over();
    }
    return fail("the running instance does not take the launch");
}

}  // namespace shell::plugins
