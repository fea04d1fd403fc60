#include "shell/plugins/program_check.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "shell/plugins/updater.h"

namespace shell::plugins {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// More than a version and a loader's complaint ever take; the rest is read and dropped.
constexpr std::size_t kMaxOutput = 4096;

struct Pipe {
    int read = -1, write = -1;
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    void close_write() {
        ::close(write);
        write = -1;
    }
};

struct SpawnSettings {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
};

// The text as it can be shown in one line: control bytes escaped, cut after 64 bytes.
std::string shown(std::string_view text) {
    constexpr std::size_t kShown = 64;
    std::string out = "\"";
    for (unsigned char c : text.substr(0, kShown)) {
        if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + (text.size() > kShown ? "…\"" : "\"");
}

std::string first_line(const std::string& text) {
    auto line = text.substr(0, text.find('\n'));
    return line.empty() ? "" : ": " + line;
}

std::string duration_text(milliseconds limit) {
    return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                     : std::to_string(limit.count()) + " ms";
}

// Reads both outputs until the program closes them or the time is up; false when the time is up.
bool read_outputs(Pipe& out, Pipe& err, std::string& output, std::string& errors, Clock::time_point deadline) {
    pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    std::string* texts[2] = {&output, &errors};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return false;
        for (int i = 0; i < 2 && ready > 0; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                auto keep = std::min(static_cast<std::size_t>(n), kMaxOutput - std::min(kMaxOutput, texts[i]->size()));
                texts[i]->append(buffer, keep);
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
            }
        }
    }
    return true;
}

// Waits for the program to end without taking its exit status yet, so that its process id still names
// its session; false when the time is up first.
bool wait_for_end(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        siginfo_t info{};
        int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        // An error here is one that waitpid reports as well.
        if ((rc == 0 && info.si_pid == pid) || (rc != 0 && errno != EINTR)) return true;
        if (Clock::now() >= deadline) return false;
        // Its outputs are closed: a program that has not ended yet is about to.
        std::this_thread::sleep_for(milliseconds(5));
    }
}

}  // namespace

Status check_program_starts(const std::string& program, const SemVer& version, milliseconds limit) {
    auto deadline = Clock::now() + limit;
    Pipe out, err;
    if (!out.open() || !err.open()) return fail(std::string("cannot run the new program: ") + std::strerror(errno));

    // Its own session, so that it and whatever it starts end together; default signal handling; nothing this
    // process holds open (the single-instance socket included) but the two outputs.
    SpawnSettings spawn;
    constexpr short kFlags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_adddup2(&spawn.actions, out.write, 1) != 0 ||
        posix_spawn_file_actions_adddup2(&spawn.actions, err.write, 2) != 0 ||
        posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3) != 0 ||
        posix_spawnattr_setflags(&spawn.attr, kFlags) != 0 || posix_spawnattr_setsigmask(&spawn.attr, &none) != 0 ||
        posix_spawnattr_setsigdefault(&spawn.attr, &all) != 0)
        return fail("cannot run the new program: out of memory");

    std::string path = program, argument(kCheckReleaseArgument);
    char* argv[] = {path.data(), argument.data(), nullptr};
    // Nothing of the running program's surroundings, only what the loader needs to find the libraries the
    // program would find when started from here; every symbol is bound at start.
    std::vector<std::string> variables{"LD_BIND_NOW=1"};
    if (const char* libraries = std::getenv("LD_LIBRARY_PATH"))
        variables.push_back(std::string("LD_LIBRARY_PATH=") + libraries);
    std::vector<char*> env;
    for (auto& variable : variables) env.push_back(variable.data());
    env.push_back(nullptr);

    pid_t pid = -1;
    int rc;
    // A child that another thread has forked and not yet executed may still hold the file open for writing
    // for an instant.
    while ((rc = ::posix_spawn(&pid, path.c_str(), &spawn.actions, &spawn.attr, argv, env.data())) == ETXTBSY &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    if (rc != 0) return fail("the new program does not start here: " + std::string(std::strerror(rc)));
    out.close_write();
    err.close_write();

    std::string output, errors;
    bool in_time = read_outputs(out, err, output, errors, deadline) && wait_for_end(pid, deadline);
    // The whole session goes, whatever the program started, before its process id is given up.
    (void)::kill(-pid, SIGKILL);
    int status = 0;
    pid_t ended;
    while ((ended = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (ended != pid) return fail(std::string("cannot tell how the new program ended: ") + std::strerror(errno));

    if (!in_time) return fail("the new program did not answer within " + duration_text(limit));
    if (WIFSIGNALED(status))
        return fail("the new program was ended by signal " + std::to_string(WTERMSIG(status)) + first_line(errors));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("the new program does not start here (exit code " + std::to_string(WEXITSTATUS(status)) + ")" +
                    first_line(errors));
    if (output.empty()) return fail("the new program printed no version");
    if (output != version_text(version) + "\n")
        return fail("the new program printed " + shown(output) + ", not " + version_text(version));
    return {};
}

}  // namespace shell::plugins
