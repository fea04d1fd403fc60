// A restart whose start of the installed file fails puts the previous program back at its path and runs it:
// the same process goes on as before, from its own path, never from a "(deleted)" image.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path temp_folder(const char* name) {
    std::string pattern = (fs::temp_directory_path() / (std::string("veldrake-") + name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Runs the program with the argument to its end: what it printed and its wait status.
std::pair<std::string, int> run(const fs::path& program, const std::string& argument, pid_t* started = nullptr) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string path = program.string(), arg = argument;
    char* argv[] = {path.data(), arg.data(), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + path);
    if (started) *started = pid;
    std::string printed;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;)
        if (n > 0) printed.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {printed, status};
}

TEST(Restart, AnInstalledFileThatCannotStartGivesWayToTheRunningProgram) {
    fs::path folder = temp_folder("restart"), markers = temp_folder("restart-marker");
    fs::path program = folder / "veldrake", marker = markers / "restarted";
    fs::copy_file(VELDRAKE_RESTART_HELPER, program);
    fs::permissions(program, fs::perms(0755));
    const std::string original = read_file(program);

    pid_t pid = -1;
    auto [printed, status] = run(program, marker.string(), &pid);

    ASSERT_TRUE(fs::exists(marker)) << "the first run asked for the restart";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(printed, std::to_string(pid) + " " + program.string() + "\n") << "the same process, from its own path";
    EXPECT_TRUE(read_file(program) == original) << "the previous program is back at its path";
    EXPECT_EQ(fs::status(program).permissions(), fs::perms(0755));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"veldrake"}) << "nothing left beside it";
    fs::remove_all(folder);
    fs::remove_all(markers);
}

// The system names the image of a replaced file "<path> (deleted)"; the program's path is still <path>,
// unless a file of that very name is the image.
TEST(ProgramPath, IsThePathTheProgramStartedFromEvenOnceItsFileIsReplaced) {
    const struct {
        const char* name;
        const char* run;  // "replaced": the file is replaced before the program asks for its path
    } cases[] = {
        {"veldrake", "replaced"},
        {"veldrake (deleted)", "path"},
        {"veldrake (deleted)", "replaced"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + c.run);
        fs::path folder = temp_folder("program-path"), program = folder / c.name;
        fs::copy_file(VELDRAKE_RESTART_HELPER, program);
        auto [printed, status] = run(program, c.run);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(printed, program.string() + "\n");
        fs::remove_all(folder);
    }
}

}  // namespace
