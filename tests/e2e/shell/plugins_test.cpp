#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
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
#include <optional>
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

// Starts a program, as user `uid` when given; its standard output is dropped, its standard error goes to
// `err` when given.
pid_t spawn(const std::vector<std::string>& args, const std::string& cwd, const std::string& err = "",
            std::optional<uid_t> uid = std::nullopt) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::chdir(cwd.c_str()) != 0) ::_exit(120);
    int out = ::open("/dev/null", O_WRONLY);
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(121);
    if (!err.empty()) {
        int fd = ::open(err.c_str(), O_WRONLY | O_CREAT, 0666);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(122);
    }
    if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(123);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(124);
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
// A user whose launches the tests follow when root's rights would hide a fault.
constexpr uid_t kUser = 61236;

// The single-instance files' name for an identifier: its "." and "-" written as "_".
std::string si_name(const std::string& identifier) {
    std::string name = identifier;
    for (char& c : name)
        if (c == '.' || c == '-') c = '_';
    return name + "_si";
}

// Makes an entry at `path` as another user: a socket left listening (its process runs until killed), a
// socket whose process has gone, a plain file, a folder (private, or open to everybody) or a link to
// nowhere. The pid of a process left running, else -1.
enum class Foreign { Listening, Stale, File, Folder, OpenFolder, DanglingLink };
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
        if (kind == Foreign::Folder || kind == Foreign::OpenFolder) {
            mode_t mode = kind == Foreign::Folder ? 0700 : 0777;
            ::_exit(::mkdir(name, mode) == 0 && ::chmod(name, mode) == 0 ? 0 : 4);
        }
        if (kind == Foreign::DanglingLink) ::_exit(::symlink("/nonexistent/veldrake", name) == 0 ? 0 : 4);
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

// Launches of the probe under a private $XDG_RUNTIME_DIR of the test's own, unless a test says otherwise.
class SingleInstanceHandOver : public ::testing::Test {
protected:
    void SetUp() override {
        identifier = "test.veldrake-si-" + std::to_string(::getpid());
        name = si_name(identifier);
        runtime = (dir.path / "run").string();
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        fs::permissions(dir.path, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        if (const char* value = std::getenv("XDG_RUNTIME_DIR")) old_runtime = value;
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        socket = runtime + "/" + name + ".sock";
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
        std::error_code ignored;
        fs::remove_all(standard_runtime(), ignored);
        if (old_runtime)
            ::setenv("XDG_RUNTIME_DIR", old_runtime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    // Everything under /tmp named for this identifier, whoever made it.
    void remove_files() const {
        for (const auto& entry : fs::directory_iterator("/tmp"))
            if (entry.path().filename().string().starts_with(name)) fs::remove_all(entry.path());
    }
    // The output file, writable by the user the launches run as.
    void open_out() const {
        ::close(::open(out.c_str(), O_WRONLY | O_CREAT, 0666));
        ::chmod(out.c_str(), 0666);
    }
    void start_first() {
        open_out();
        std::size_t before = listening(out).size();
        first = spawn({SI_PROBE, identifier, out}, "/", "", as);
        ASSERT_GT(first, 0);
        ASSERT_TRUE(eventually([&] { return listening(out).size() == before + 1 || ended(first); }));
        ASSERT_EQ(listening(out).size(), before + 1) << "the launch became the instance";
        ASSERT_EQ(listening(out).back(), first);
    }
    bool first_runs() const { return ::kill(first, 0) == 0 && !ended(first); }
    // The standard runtime folder of this user, as a login session makes it; the test's namespace has a
    // /run/user of its own.
    static std::string standard_runtime() { return "/run/user/" + std::to_string(::getuid()); }
    static bool make_standard_runtime() {
        const std::string folder = standard_runtime();
        std::error_code error;
        fs::create_directory(folder, error);
        return !error && ::chmod(folder.c_str(), 0700) == 0;
    }
    // A second launch: it must end with 0, and the first instance must receive args and folder.
    void second_launch(const std::vector<std::string>& extra, const std::string& cwd) {
        std::size_t before = handovers(out).size();
        std::vector<std::string> args = {SI_PROBE, identifier, out};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_t second = spawn(args, cwd, "", as);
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
    std::string identifier, name, runtime, socket, out;
    std::optional<std::string> old_runtime;
    std::optional<uid_t> as;  // the user the launches run as; none: this process's
    pid_t first = -1;
    pid_t foreign = -1;
};

// Where an instance listens: in $XDG_RUNTIME_DIR when it is a folder private to the user, else in the
// user's private folder under /tmp, made on the first start. The socket is the user's alone either way.
TEST_F(SingleInstanceHandOver, ListensInAFolderOfTheUsersOwn) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::string tmp = "/tmp/" + name + "." + std::to_string(kUser);
    struct Case {
        const char* what;
        std::optional<std::string> runtime;  // $XDG_RUNTIME_DIR; "@" is the test's private folder; none: unset
        mode_t mode = 0700;                  // of that folder
        uid_t owner = kUser;
        std::string folder;  // where the socket must be; "@": the test's private folder
    } cases[] = {
        {"a private runtime folder", "@", 0700, kUser, "@"},
        {"no runtime folder", std::nullopt, 0700, kUser, tmp},
        {"an empty one", "", 0700, kUser, tmp},
        {"a relative one", "run", 0700, kUser, tmp},
        {"one that does not exist", "@/missing", 0700, kUser, tmp},
        {"one others may enter", "@", 0755, kUser, tmp},
        {"one others may write", "@", 0777, kUser, tmp},
        {"another user's", "@", 0700, kOtherUser, tmp},
        {"one whose socket path is too long", "@/" + std::string(100, 'x'), 0700, kUser, tmp},
    };
    as = kUser;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string runtime_dir = c.runtime.value_or("");
        if (runtime_dir.starts_with('@')) runtime_dir = runtime + runtime_dir.substr(1);
        const std::string deep = runtime + "/" + std::string(100, 'x');
        fs::create_directory(deep);
        for (const auto& folder : {runtime, deep}) {
            ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);
            ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        }
        if (c.runtime)
            ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");

        start_first();
        std::string folder = c.folder == "@" ? runtime : c.folder;
        struct stat info {};
        ASSERT_EQ(::lstat((folder + "/" + name + ".sock").c_str(), &info), 0) << folder;
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_uid, kUser);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, kUser);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << "nobody else may enter the folder";
        second_launch({c.what}, "/");

        ::kill(first, SIGKILL);
        ::waitpid(first, nullptr, 0);
        first = -1;
        remove_files();
        fs::remove_all(runtime);
        fs::create_directory(runtime);
        fs::remove(out);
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
// hands over to it. Each round's instance is killed, so the next round also races for a stale socket;
// without a runtime folder the launches also race to make the private folder under /tmp, or one beside
// it when another user holds its name; mixed launches, with and without the variable that names the
// standard runtime folder, race for that one folder.
TEST_F(SingleInstanceHandOver, SimultaneousLaunchesLeaveOneInstance) {
    struct Setup {
        const char* what;
        bool runtime;
        bool name_held;
        bool mixed = false;  // every other launch from a login session with the standard runtime folder
    } setups[] = {
        {"in the runtime folder", true, false},
        {"under /tmp, made anew", false, false},
        {"under /tmp, its name held by another user", false, true},
        {"half from a login session, half without its variable", false, false, true},
    };
    const bool standard = make_standard_runtime();
    constexpr int kRounds = 32;
    constexpr int kLaunches = 12;
    for (int round = 0; round < kRounds; ++round) {
        const Setup& setup = setups[round % std::size(setups)];
        if (setup.name_held && ::getuid() != 0) continue;
        if (setup.mixed && !standard) continue;
        SCOPED_TRACE(setup.what);
        if (setup.runtime) {
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
            remove_files();
        }
        if (setup.name_held) make_foreign(Foreign::File, "/tmp/" + name + "." + std::to_string(::getuid()));
        // Without the mixed launches, the standard folder is not there to be found.
        if (standard && !setup.mixed) fs::remove_all(standard_runtime());
        if (standard && setup.mixed) make_standard_runtime();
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
        for (int i = 0; i < kLaunches; ++i) {
            if (setup.mixed) {
                if (i % 2)
                    ::setenv("XDG_RUNTIME_DIR", standard_runtime().c_str(), 1);
                else
                    ::unsetenv("XDG_RUNTIME_DIR");
            }
            pids.push_back(spawn({SI_PROBE, identifier, round_out}, "/"));
        }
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

// Whatever another user makes first under /tmp, where the user's instance has its files or had them, the
// user's program starts, and later launches find it; the other user's entries stay as they are.
TEST_F(SingleInstanceHandOver, AnotherUsersEntriesDoNotKeepAUserFromStarting) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::string user = std::to_string(kUser);
    const std::string plain = "/tmp/" + name + "." + user;
    struct Entry {
        std::string path;
        Foreign kind;
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        bool with_runtime = false;  // the user has a private $XDG_RUNTIME_DIR
    } cases[] = {
        {"a file at the lock's old path", {{plain + ".lock", Foreign::File}}},
        {"a folder at the lock's old path", {{plain + ".lock", Foreign::Folder}}},
        {"a link to nowhere at the lock's old path", {{plain + ".lock", Foreign::DanglingLink}}},
        {"both old socket paths", {{"/tmp/" + name + ".sock", Foreign::Stale}, {plain + ".sock", Foreign::File}}},
        {"a listening socket at the old shared path", {{"/tmp/" + name + ".sock", Foreign::Listening}}},
        {"a file at the user's folder", {{plain, Foreign::File}}},
        {"a private folder at the user's folder", {{plain, Foreign::Folder}}},
        {"an open folder at the user's folder", {{plain, Foreign::OpenFolder}}},
        {"a link to nowhere at the user's folder", {{plain, Foreign::DanglingLink}}},
        {"the user's folder and names beside it",
         {{plain, Foreign::Folder}, {plain + ".000000", Foreign::OpenFolder}, {plain + ".zzzzzz", Foreign::File}}},
        {"everything, with a runtime folder",
         {{plain, Foreign::File}, {plain + ".lock", Foreign::Folder}, {"/tmp/" + name + ".sock", Foreign::Stale}},
         true},
    };
    as = kUser;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.with_runtime) {
            ASSERT_EQ(::chown(runtime.c_str(), kUser, kUser), 0);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        std::vector<std::pair<std::string, ino_t>> made;
        for (const auto& entry : c.entries) {
            pid_t pid = make_foreign(entry.kind, entry.path);
            if (pid > 0) foreign = pid;
            struct stat info {};
            ASSERT_EQ(::lstat(entry.path.c_str(), &info), 0) << entry.path;
            ASSERT_EQ(info.st_uid, kOtherUser);
            made.emplace_back(entry.path, info.st_ino);
        }

        start_first();
        second_launch({"while taken"}, "/");
        second_launch({"--autostart"}, "/");
        EXPECT_EQ(listening(out).size(), 1u) << "one instance";
        for (const auto& [path, inode] : made) {
            struct stat info {};
            ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
            EXPECT_EQ(info.st_ino, inode) << path << ": the other user's entry is untouched";
            EXPECT_EQ(info.st_uid, kOtherUser) << path;
        }

        if (foreign > 0) {
            ::kill(foreign, SIGKILL);
            ::waitpid(foreign, nullptr, 0);
            foreign = -1;
        }
        ::kill(first, SIGKILL);
        ::waitpid(first, nullptr, 0);
        first = -1;
        remove_files();
        fs::remove(out);
    }
}

// An instance started without a runtime folder is found by launches that have one, and a stale socket
// of its own in any of its folders is replaced.
TEST_F(SingleInstanceHandOver, LaunchesFindTheInstanceWhateverTheirRuntimeFolder) {
    ::unsetenv("XDG_RUNTIME_DIR");
    start_first();
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    second_launch({"with a runtime folder"}, "/");
    EXPECT_FALSE(fs::exists(socket)) << "no second socket beside the running instance";
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    start_first();
    EXPECT_TRUE(fs::is_socket(socket)) << "a new instance prefers the runtime folder";
    second_launch({"after"}, "/");
    EXPECT_EQ(listening(out).size(), 2u);
}

// Launches from a login session name the standard runtime folder in $XDG_RUNTIME_DIR; launches from su,
// cron or a script come without it. Either finds an instance that the other started.
TEST_F(SingleInstanceHandOver, LaunchesWithAndWithoutTheVariableFindTheStandardRuntimeFolder) {
    if (!make_standard_runtime()) GTEST_SKIP() << "needs a /run/user of the test's own";
    const std::string standard = standard_runtime();
    struct Case {
        const char* what;
        bool first_has_variable;
    } cases[] = {{"login session first", true}, {"bare launch first", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make_standard_runtime();
        auto name_it = [&](bool has) {
            if (has)
                ::setenv("XDG_RUNTIME_DIR", standard.c_str(), 1);
            else
                ::unsetenv("XDG_RUNTIME_DIR");
        };
        name_it(c.first_has_variable);
        start_first();
        EXPECT_TRUE(fs::is_socket(standard + "/" + name + ".sock")) << "the instance listens in the standard folder";
        name_it(!c.first_has_variable);
        second_launch({c.what}, "/");
        EXPECT_EQ(listening(out).size(), 1u) << "one instance";
        ::kill(first, SIGKILL);
        ::waitpid(first, nullptr, 0);
        first = -1;
        remove_files();
        fs::remove_all(standard);
        fs::remove(out);
    }
}

// A start that finds no place to listen fails with a clear error.
TEST_F(SingleInstanceHandOver, NoPlaceToListenIsAClearError) {
    fs::create_directory(socket);
    std::string err = (dir.path / "stderr").string();
    pid_t launch = spawn({SI_PROBE, identifier, out}, "/", err);
    ASSERT_GT(launch, 0);
    auto code = exit_code(launch);
    ASSERT_TRUE(code);
    EXPECT_NE(*code, 0);
    EXPECT_NE(
        read_file(err).find("failed to initialize plugin `single-instance`: " + socket + ": not a socket of this user"),
        std::string::npos)
        << read_file(err);
    EXPECT_TRUE(listening(out).empty());
}

TEST_F(SingleInstanceHandOver, LaunchOfAnotherUserDoesNotReachTheInstance) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    start_first();
    // Even when the folder and the file let everybody connect.
    ::chmod(runtime.c_str(), 0755);
    ::chmod(socket.c_str(), 0666);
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
    ::chmod(runtime.c_str(), 0700);  // private again, so later launches look in it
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
