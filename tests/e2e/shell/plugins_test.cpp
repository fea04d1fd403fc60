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
#include <filesystem>
#include <fstream>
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

pid_t spawn(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// The exit code of the child, when it ends within the deadline.
std::optional<int> exit_code(pid_t pid) {
    int status = 0;
    bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);  // a signal as its negative
}

std::vector<Json> lines_of(const fs::path& path) {
    std::vector<Json> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

class SingleInstanceHandOver : public ::testing::Test {
protected:
    void SetUp() override {
        identifier = "test.veldrake-si-" + std::to_string(::getpid());
        socket = shell::plugins::SingleInstance::socket_path(identifier);
        out = (dir.path / "handovers.jsonl").string();
        ::unlink(socket.c_str());
    }
    void TearDown() override {
        if (first > 0) {
            ::kill(first, SIGKILL);
            ::waitpid(first, nullptr, 0);
        }
        ::unlink(socket.c_str());
    }
    void start_first() {
        first = spawn({SI_PROBE, identifier, out}, "/");
        ASSERT_GT(first, 0);
        ASSERT_TRUE(eventually([&] {
            struct stat info {};
            return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && can_connect();
        }));
    }
    bool can_connect() const {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }
    // A second launch: it must end with 0, and the first instance must receive args and folder.
    void second_launch(const std::vector<std::string>& extra, const std::string& cwd) {
        std::size_t before = lines_of(out).size();
        std::vector<std::string> args = {SI_PROBE, identifier, out};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_t second = spawn(args, cwd);
        ASSERT_GT(second, 0);
        EXPECT_EQ(exit_code(second), 0);
        ASSERT_TRUE(eventually([&] { return lines_of(out).size() == before + 1; }));
        Json got = lines_of(out).back();
        EXPECT_EQ(got["args"], Json(args));
        EXPECT_EQ(got["cwd"], cwd);
        EXPECT_EQ(got["main"], false) << "the callback runs on a runtime worker";
    }

    TempDir dir;
    std::string identifier, socket, out;
    pid_t first = -1;
};

TEST(SingleInstance, SocketPathReplacesDotsAndDashes) {
    struct Case {
        const char* identifier;
        const char* path;
    } cases[] = {
        {"app.veldrake.desktop", "/tmp/app_veldrake_desktop_si.sock"},
        {"a-b.c-d", "/tmp/a_b_c_d_si.sock"},
        {"plain", "/tmp/plain_si.sock"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::plugins::SingleInstance::socket_path(c.identifier), c.path);
}

TEST_F(SingleInstanceHandOver, SecondLaunchesHandOverAndEndWithZero) {
    start_first();
    struct stat info {};
    ASSERT_EQ(::stat(socket.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    second_launch({}, dir.path.string());
    second_launch({"--autostart"}, "/");
    second_launch({"a b", "ü", ""}, dir.path.string());
    EXPECT_EQ(::kill(first, 0), 0) << "the first instance keeps running";
}

TEST_F(SingleInstanceHandOver, StaleSocketIsReplaced) {
    start_first();
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    first = -1;
    ASSERT_TRUE(fs::exists(socket)) << "a killed instance leaves its socket file";
    ASSERT_FALSE(can_connect());
    start_first();
    second_launch({}, "/");
}

TEST_F(SingleInstanceHandOver, LaunchOfAnotherUserDoesNotReachTheInstance) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    start_first();
    ::chmod(socket.c_str(), 0666);  // even when the file lets everybody connect
    pid_t stranger = ::fork();
    if (stranger == 0) {
        if (::setuid(65534) != 0) ::_exit(3);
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
    for (const auto& line : lines_of(out)) EXPECT_NE(line["args"], Json({"stranger"}));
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
