#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "e2e/shell/poll.h"
#include "shell/plugins/autostart.h"
#include "shell/plugins/opener.h"
#include "shell/plugins/single_instance.h"
#include "support/headless_app.h"

extern char** environ;

namespace fs = std::filesystem;
using e2e::eventually;
using shell::Json;
using shell::plugins::SingleInstance;
using testing_support::HeadlessApp;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "veldrake-test.XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// Starts a program; its standard output is dropped, its standard error goes to `err` when given.
pid_t spawn(const std::vector<std::string>& args, const std::string& cwd, const std::string& err = "") {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!err.empty()) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t pid = -1;
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// The child's exit code, a signal as its negative; nothing while it runs.
std::optional<int> ended(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// The exit code of the child, when it ends within the deadline.
std::optional<int> exit_code(pid_t pid) {
    std::optional<int> code;
    eventually([&] { return (code = ended(pid)).has_value(); });
    return code;
}

// The complete lines so far: a line still being appended is left for the next look.
std::vector<Json> lines_of(const fs::path& path) {
    std::vector<Json> lines;
    std::string text = read_file(path);
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(Json::parse(text.substr(start, end - start)));
    return lines;
}

// The launches that became an instance, by pid.
std::vector<int> listening(const fs::path& path) {
    std::vector<int> pids;
    for (const auto& line : lines_of(path))
        if (line.contains("listening")) pids.push_back(line["listening"].get<int>());
    return pids;
}

std::vector<Json> handovers(const fs::path& path) {
    std::vector<Json> lines;
    for (const auto& line : lines_of(path))
        if (line.contains("args")) lines.push_back(line);
    return lines;
}

sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

int connect_to(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = address_of(path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

// What a raw client gets back for a message: the instance's answer, empty when it hung up.
std::string send_message(const std::string& path, const std::string& message) {
    int fd = connect_to(path);
    if (fd < 0) return "no connection";
    // The instance may hang up before taking everything.
    (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char answer[8];
    ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    ::close(fd);
    return n > 0 ? std::string(answer, static_cast<std::size_t>(n)) : "";
}

constexpr uid_t kOtherUser = 65534;

// Makes an entry at `path` as another user: a socket left listening (its process runs until killed), a
// socket whose process has gone, or a plain file. The pid of a process left running, else -1.
enum class Foreign { Listening, Stale, File };
pid_t make_foreign(Foreign kind, const std::string& path) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
    sockaddr_un address = address_of(path);
    const char* name = path.c_str();
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(3);
        if (kind == Foreign::File) {
            ::_exit(::open(name, O_WRONLY | O_CREAT | O_EXCL, 0644) >= 0 ? 0 : 4);
        }
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) ::_exit(5);
        if (kind == Foreign::Stale) ::_exit(0);
        (void)!::write(ready[1], "1", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte;
    bool stays = kind == Foreign::Listening && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!stays) {
        EXPECT_EQ(exit_code(child), 0) << path;
        return -1;
    }
    return child;
}

class SingleInstanceHandOver : public ::testing::Test {
protected:
    void SetUp() override {
        identifier = "test.veldrake-si-" + std::to_string(::getpid());
        socket = SingleInstance::socket_path(identifier);
        user_socket = SingleInstance::user_socket_path(identifier, ::getuid());
        out = (dir.path / "handovers.jsonl").string();
        remove_files();
    }
    void TearDown() override {
        for (pid_t pid : {first, foreign}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        remove_files();
    }
    void remove_files() const {
        for (const auto& path : {socket, user_socket, SingleInstance::lock_path(identifier, ::getuid())})
            ::unlink(path.c_str());
    }
    void start_first() {
        std::size_t before = listening(out).size();
        first = spawn({SI_PROBE, identifier, out}, "/");
        ASSERT_GT(first, 0);
        ASSERT_TRUE(eventually([&] { return listening(out).size() == before + 1; }));
        ASSERT_EQ(listening(out).back(), first);
    }
    bool first_runs() const { return ::kill(first, 0) == 0 && !ended(first); }
    // A second launch: it must end with 0, and the first instance must receive args and folder.
    void second_launch(const std::vector<std::string>& extra, const std::string& cwd) {
        std::size_t before = handovers(out).size();
        std::vector<std::string> args = {SI_PROBE, identifier, out};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_t second = spawn(args, cwd);
        ASSERT_GT(second, 0);
        auto code = exit_code(second);
        if (!code) {
            ::kill(second, SIGKILL);
            ::waitpid(second, nullptr, 0);
        }
        EXPECT_EQ(code, 0) << "the launch ended";
        ASSERT_TRUE(eventually([&] { return handovers(out).size() == before + 1; }));
        Json got = handovers(out).back();
        EXPECT_EQ(got["args"], Json(args));
        EXPECT_EQ(got["cwd"], cwd);
        EXPECT_EQ(got["main"], false) << "the callback runs on a runtime worker";
        EXPECT_EQ(got["pid"], first) << "the first instance got it";
    }

    TempDir dir;
    std::string identifier, socket, user_socket, out;
    pid_t first = -1;
    pid_t foreign = -1;
};

TEST(SingleInstance, PathsReplaceDotsAndDashes) {
    struct Case {
        const char* identifier;
        uid_t uid;
        const char* shared;
        const char* user;
        const char* lock;
    } cases[] = {
        {"app.veldrake.desktop", 1000, "/tmp/app_veldrake_desktop_si.sock", "/tmp/app_veldrake_desktop_si.1000.sock",
         "/tmp/app_veldrake_desktop_si.1000.lock"},
        {"a-b.c-d", 0, "/tmp/a_b_c_d_si.sock", "/tmp/a_b_c_d_si.0.sock", "/tmp/a_b_c_d_si.0.lock"},
        {"plain", 65534, "/tmp/plain_si.sock", "/tmp/plain_si.65534.sock", "/tmp/plain_si.65534.lock"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SingleInstance::socket_path(c.identifier), c.shared);
        EXPECT_EQ(SingleInstance::user_socket_path(c.identifier, c.uid), c.user);
        EXPECT_EQ(SingleInstance::lock_path(c.identifier, c.uid), c.lock);
    }
}

TEST_F(SingleInstanceHandOver, SecondLaunchesHandOverAndEndWithZero) {
    start_first();
    struct stat info {};
    ASSERT_EQ(::stat(socket.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    second_launch({}, dir.path.string());
    second_launch({"--autostart"}, "/");
    second_launch({"a b", "ü", ""}, dir.path.string());
    EXPECT_TRUE(first_runs());
}

TEST_F(SingleInstanceHandOver, StaleSocketIsReplaced) {
    start_first();
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    ASSERT_TRUE(fs::exists(socket)) << "a killed instance leaves its socket file";
    ASSERT_LT(connect_to(socket), 0);
    start_first();
    second_launch({}, "/");
}

// Each message goes to a running instance that must drop it, answer nothing and serve the next launch.
TEST_F(SingleInstanceHandOver, MalformedMessagesAreDropped) {
    start_first();
    struct Case {
        const char* what;
        std::string message;
    } cases[] = {
        {"folder a number", R"({"args":[],"cwd":5})"},
        {"folder null", R"({"args":[],"cwd":null})"},
        {"arguments a text", R"({"args":"x","cwd":"/"})"},
        {"an argument a number", R"({"args":["a",1],"cwd":"/"})"},
        {"an argument a list", R"({"args":[["a"]],"cwd":"/"})"},
        {"an argument an object", R"({"args":[{}],"cwd":"/"})"},
        {"no folder", R"({"args":[]})"},
        {"no arguments", R"({"cwd":"/"})"},
        {"arguments twice", R"({"args":[],"args":["x"],"cwd":"/"})"},
        {"another key", R"({"args":[],"cwd":"/","x":1})"},
        {"a list", "[]"},
        {"a text", R"("x")"},
        {"a number", "5"},
        {"null", "null"},
        {"empty", ""},
        {"garbage", "{{{\x01"},
        {"text after the object", R"({"args":[],"cwd":"/"}x)"},
        {"two objects", R"({"args":[],"cwd":"/"}{"args":[],"cwd":"/"})"},
        {"invalid UTF-8", "{\"args\":[\"\xff\"],\"cwd\":\"/\"}"},
        {"deep nesting", R"({"args":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"cwd":"/"})"},
        {"over the size cap", R"({"args":[")" + std::string(2 << 20, 'a') + R"("],"cwd":"/"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(send_message(socket, c.message), "") << c.what << ": no answer";
        ASSERT_TRUE(first_runs()) << c.what;
    }
    EXPECT_TRUE(handovers(out).empty());
    EXPECT_EQ(send_message(socket, R"({"args":["good"],"cwd":"/"})"), "1") << "the shape it expects";
    ASSERT_TRUE(eventually([&] { return !handovers(out).empty(); }));
    second_launch({"after"}, "/");
    auto got = handovers(out);
    ASSERT_EQ(got.size(), 2u) << "only the well-formed ones arrived";
    EXPECT_EQ(got[0]["args"], Json({"good"}));
}

// Clients that stall are dropped in time, so a launch behind them still hands over.
TEST_F(SingleInstanceHandOver, StalledClientsDoNotHoldUpLaunches) {
    start_first();
    struct Case {
        const char* what;
        std::string sends;
    } cases[] = {
        {"never sends", ""},
        {"never ends its message", R"({"args":["stalled"],"cwd":"/"})"},
        {"sends half a message", R"({"args":["stall)"},
    };
    std::vector<int> clients;
    for (const auto& c : cases) {
        int fd = connect_to(socket);
        ASSERT_GE(fd, 0) << c.what;
        ASSERT_EQ(::send(fd, c.sends.data(), c.sends.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.sends.size()));
        clients.push_back(fd);
    }
    second_launch({"behind"}, "/");
    for (int fd : clients) ::close(fd);
    EXPECT_EQ(handovers(out).size(), 1u) << "nothing from the stalled clients";
}

// A client that sends without end is cut off after the size cap; the instance does not keep reading.
TEST_F(SingleInstanceHandOver, EndlessMessageIsCutOff) {
    start_first();
    int fd = connect_to(socket);
    ASSERT_GE(fd, 0);
    std::string chunk(1 << 16, ' ');
    std::size_t sent = 0;
    constexpr std::size_t kGiveUp = 256u << 20;
    while (sent < kGiveUp) {
        ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
    EXPECT_LT(sent, 16u << 20) << "the instance hung up soon after the cap";
    ASSERT_TRUE(first_runs());
    second_launch({}, "/");
}

// Launches started together, over and over: each round exactly one becomes the instance and every other
// hands over to it. Each round's instance is killed, so the next round also races for a stale socket.
TEST_F(SingleInstanceHandOver, SimultaneousLaunchesLeaveOneInstance) {
    constexpr int kRounds = 25;
    constexpr int kLaunches = 12;
    for (int round = 0; round < kRounds; ++round) {
        std::string round_out = (dir.path / ("round-" + std::to_string(round) + ".jsonl")).string();
        std::vector<pid_t> pids;
        std::map<pid_t, int> codes;
        // Whatever still runs when the round ends is stopped, the instance included.
        struct Reap {
            std::vector<pid_t>& pids;
            std::map<pid_t, int>& codes;
            ~Reap() {
                for (pid_t pid : pids) {
                    if (codes.contains(pid)) continue;
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                }
            }
        } reap{pids, codes};
        for (int i = 0; i < kLaunches; ++i) pids.push_back(spawn({SI_PROBE, identifier, round_out}, "/"));
        // Every launch has decided: it ended, or it listens.
        ASSERT_TRUE(eventually([&] {
            for (pid_t pid : pids)
                if (!codes.contains(pid))
                    if (auto code = ended(pid)) codes[pid] = *code;
            return codes.size() + listening(round_out).size() >= kLaunches;
        })) << "round "
            << round;
        auto instances = listening(round_out);
        ASSERT_EQ(instances.size(), 1u) << "round " << round;
        EXPECT_EQ(codes.size(), kLaunches - 1u) << "round " << round;
        for (const auto& [pid, code] : codes) EXPECT_EQ(code, 0) << "round " << round << ", pid " << pid;
        EXPECT_TRUE(eventually([&] { return handovers(round_out).size() == kLaunches - 1u; })) << "round " << round;
    }
}

// Another user's entry at the shared path is left alone: this user's instance listens on its own path,
// and launches find it there even once the shared path is free again.
TEST_F(SingleInstanceHandOver, AnotherUsersEntryAtTheSharedPath) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    struct Case {
        const char* what;
        Foreign kind;
    } cases[] = {
        {"a listening socket", Foreign::Listening},
        {"a socket nobody listens on", Foreign::Stale},
        {"a plain file", Foreign::File},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        foreign = make_foreign(c.kind, socket);
        struct stat before {};
        ASSERT_EQ(::lstat(socket.c_str(), &before), 0);
        ASSERT_EQ(before.st_uid, kOtherUser);

        start_first();
        struct stat own {};
        ASSERT_EQ(::lstat(user_socket.c_str(), &own), 0);
        EXPECT_TRUE(S_ISSOCK(own.st_mode));
        EXPECT_EQ(own.st_mode & 0777, 0600u);
        second_launch({"while taken"}, "/");
        struct stat after {};
        ASSERT_EQ(::lstat(socket.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the other user's entry is untouched";
        EXPECT_EQ(after.st_uid, kOtherUser);

        if (foreign > 0) {
            ::kill(foreign, SIGKILL);
            ::waitpid(foreign, nullptr, 0);
            foreign = -1;
        }
        ::unlink(socket.c_str());
        second_launch({"once free"}, "/");
        EXPECT_EQ(listening(out).size(), 1u) << "still one instance";

        ::kill(first, SIGKILL);
        ::waitpid(first, nullptr, 0);
        first = -1;
        remove_files();
        fs::remove(out);
    }
}

TEST_F(SingleInstanceHandOver, BothPathsTakenIsAClearError) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    make_foreign(Foreign::Stale, socket);
    make_foreign(Foreign::File, user_socket);
    std::string err = (dir.path / "stderr").string();
    pid_t launch = spawn({SI_PROBE, identifier, out}, "/", err);
    ASSERT_GT(launch, 0);
    auto code = exit_code(launch);
    ASSERT_TRUE(code);
    EXPECT_NE(*code, 0);
    EXPECT_NE(read_file(err).find("failed to initialize plugin `single-instance`: every socket path is taken"),
              std::string::npos)
        << read_file(err);
    EXPECT_TRUE(listening(out).empty());
}

TEST_F(SingleInstanceHandOver, LaunchOfAnotherUserDoesNotReachTheInstance) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    start_first();
    ::chmod(socket.c_str(), 0666);  // even when the file lets everybody connect
    pid_t stranger = ::fork();
    if (stranger == 0) {
        if (::setuid(kOtherUser) != 0) ::_exit(3);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
        const char message[] = R"({"args":["stranger"],"cwd":"/"})";
        // The instance may already have hung up on it.
        (void)!::send(fd, message, sizeof message - 1, MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char ack;
        (void)!::read(fd, &ack, 1);
        ::_exit(0);
    }
    EXPECT_EQ(exit_code(stranger), 0);
    second_launch({"after"}, "/");
    for (const auto& line : handovers(out)) EXPECT_NE(line["args"], Json({"stranger"}));
}

// A restart after an update replaces the program image under the same pid: the new image must become the
// instance again, which a listener kept open across the restart would prevent.
TEST_F(SingleInstanceHandOver, RestartedInstanceListensAgain) {
    start_first();
    second_launch({"--restart"}, "/");
    ASSERT_TRUE(eventually([&] { return listening(out).size() == 2; })) << "the new image listens";
    EXPECT_EQ(listening(out).back(), first) << "under the same pid";
    second_launch({"after the restart"}, "/");
    EXPECT_TRUE(first_runs());
}

// An opener whose browser is a recording stand-in first on PATH.
class OpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        record = dir.path / "record";
        fs::path script = dir.path / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$RECORD.tmp\"\n"
                                 "mv \"$RECORD.tmp\" \"$RECORD\"\n";
        fs::permissions(script, fs::perms::owner_all);
        old_path = std::getenv("PATH");
        ::setenv("PATH", (dir.path.string() + ":" + old_path).c_str(), 1);
        ::setenv("RECORD", record.c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", old_path.c_str(), 1); }

    TempDir dir;
    fs::path record;
    std::string old_path;
};

bool has_zombie_child() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string status = read_file(entry.path() / "status");
        if (status.find("\nPPid:\t" + std::to_string(::getpid()) + "\n") != std::string::npos &&
            status.find("\nState:\tZ") != std::string::npos)
            return true;
    }
    return false;
}

TEST_F(OpenerTest, OpensTheAddressAsOneArgumentWithoutAShell) {
    HeadlessApp app(
        {.context = testing_support::test_context(), .plugins = {std::make_shared<shell::plugins::Opener>()}});
    auto opener = app.app().state<shell::plugins::Opener>();
    const char* urls[] = {
        "https://veldrake.app/",
        "https://veldrake.app/a b?x=1&y=$(touch /tmp/veldrake-pwned);'q'\"`id`",
        "--help",
    };
    for (const char* url : urls) {
        fs::remove(record);
        ASSERT_TRUE(opener->open_url(url)) << url;
        ASSERT_TRUE(eventually([&] { return fs::exists(record); })) << url;
        EXPECT_EQ(read_file(record), std::string(url) + "\n");
    }
    EXPECT_FALSE(fs::exists("/tmp/veldrake-pwned"));
    EXPECT_TRUE(eventually([] { return !has_zombie_child(); })) << "the browser process is reaped";
}

TEST_F(OpenerTest, MissingOpenCommandIsAnError) {
    ::setenv("PATH", dir.path.string().c_str(), 1);
    fs::remove(dir.path / "xdg-open");
    shell::plugins::Opener opener;
    auto status = opener.open_url("https://veldrake.app/");
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find("failed to open https://veldrake.app/"), std::string::npos) << status.error();
}

TEST(Autostart, EntryIsWrittenCheckedAndRemoved) {
    TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
    HeadlessApp app(
        {.context = testing_support::test_context(),
         .plugins = {std::make_shared<shell::plugins::Autostart>(std::vector<std::string>{"--autostart"})}});
    auto autostart = app.app().state<shell::plugins::Autostart>();
    fs::path entry = dir.path / "autostart" / "app.veldrake.desktop.desktop";

    EXPECT_EQ(autostart->is_enabled(), false);
    ASSERT_TRUE(autostart->enable());
    EXPECT_EQ(autostart->is_enabled(), true);
    std::string text = read_file(entry);
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=" + shell::plugins::Autostart::exec_line(exe, {"--autostart"}) + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" --autostart\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nName=VELDRAKE\n"), std::string::npos) << text;

    std::ofstream(entry, std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(autostart->is_enabled(), false) << "a hidden entry does not start the program";
    ASSERT_TRUE(autostart->enable());
    EXPECT_EQ(autostart->is_enabled(), true);

    ASSERT_TRUE(autostart->disable());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(autostart->is_enabled(), false);
    EXPECT_TRUE(autostart->disable()) << "disabling twice is fine";
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(Autostart, ExecLineQuotesForTheDesktopEntryFile) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {"/usr/bin/veldrake", {"--autostart"}, "/usr/bin/veldrake --autostart"},
        {"/opt/My App/veldrake", {"--autostart"}, R"("/opt/My App/veldrake" --autostart)"},
        {"/a/b\"c", {}, R"("/a/b\\"c")"},
        {"/a/$HOME/x", {}, R"("/a/\\$HOME/x")"},
        {"/a/back\\slash", {}, R"("/a/back\\\\slash")"},
        {"/a/100%/x", {}, "/a/100%%/x"},
        {"/a/b", {""}, R"(/a/b "")"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::plugins::Autostart::exec_line(c.program, c.args), c.line) << c.program;
}

}  // namespace
