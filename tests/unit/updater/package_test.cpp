// Installing a release package over the program file: the new file in one rename, or nothing changed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "shell/plugins/owned_file.h"
#include "shell/plugins/update_package.h"
#include "shell/plugins/updater.h"
#include "unit/updater/support.h"

namespace {

using namespace updater_test;
using namespace std::chrono_literals;

// 1 << 20 is 1048576 bytes. It is the size limit for every test except the one that passes 4095
// itself, and it is far above any program these packages hold.
constexpr std::uint64_t kMax = 1 << 20;

// Installs the package file over `program` as release `version`; the new program has `limit` to answer
// its start check.
shell::Status install_package(const fs::path& package, const fs::path& program, std::uint64_t max_size,
                              const char* version = "0.4.0", std::chrono::milliseconds limit = 15s) {
    shell::plugins::Fd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) return shell::fail("cannot open " + package.string());
    // The identity of the program file is taken before the install begins and is handed to it. The
    // replaced-meanwhile test depends on the install comparing the file against this identity once
    // the new program's check has run.
    auto ours = shell::file_identity(program);
    if (!ours) return shell::fail(ours.error());
    // The version text is parsed and dereferenced straight away, so callers pass only well-formed
    // versions such as the default "0.4.0".
    return shell::plugins::install_package(fd.fd, program, *ours, max_size, *shell::plugins::parse_version(version),
                                           limit);
}

// The bytes that declare `version` the way the build does, in a file that is no program of this machine.
std::string program_declaring(const std::string& version) {
    // "\x7f" and "ELF" are separate literals because a hex escape runs on through following hex
    // digits, and "\x7fE..." would not stay one byte. The std::string(…, 2) keeps the NUL that a
    // plain literal would end at. For "0.4.0" the bytes are the 4-byte magic, the marker, "0.4.0",
    // then NUL and 0x01. This cannot run here, so the start check reports "Exec format error".
    return "\x7f"
           "ELF" +
           std::string(shell::plugins::kVersionMarker) + version + std::string("\0\x01", 2);
}

// A shell script that declares `version` and then runs `body`, whatever its arguments.
std::string script_declaring(const std::string& version, const std::string& body) {
    // The declaration sits on a shell comment line, so the file's bytes carry the marker and
    // version while the shell skips it and goes on to `body`.
    return "#!/bin/sh\n# " + std::string(shell::plugins::kVersionMarker) + version + "\n" + body + "\n";
}

// Variables set for a test's length, put back after it.
class ScopedEnv {
public:
    // Each variable's value before the test is kept as nullopt when it was unset, so the
    // destructor can tell "unset" from "set to empty", as LD_BIND_NOW is set to "" here.
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (auto [name, value] : values) {
            // The text is copied before setenv, since a later setenv may overwrite the string that
            // getenv returned.
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name, value, 1);
        }
    }
    // A variable that was unset is unset again instead of being set to empty, which would still
    // count as present to a `[ -z ... ]` or a getenv check.
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_)
            value ? (void)::setenv(name.c_str(), value->c_str(), 1) : (void)::unsetenv(name.c_str());
    }

private:
    // Each pair holds a variable's name and its value before the test; nullopt means it was not
    // set.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// This process's standard input replaced by a pipe that holds a line, put back after the test.
class InputWithALine {
public:
    // saved_ is a duplicate of the real standard input, taken before fd 0 is replaced and put back
    // in the destructor.
    InputWithALine() : saved_(::dup(0)) {
        int fds[2];
        // The pipe holds "a line\n" (7 bytes) and its write end is closed, so a reader gets that
        // line and then end of file. A checked program that inherited this input would read it and
        // exit 5.
        if (::pipe(fds) != 0 || ::write(fds[1], "a line\n", 7) != 7) throw std::runtime_error("pipe failed");
        ::close(fds[1]);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
    }
    ~InputWithALine() {
        ::dup2(saved_, 0);
        ::close(saved_);
    }

private:
    int saved_;
};

// Whether the process has ended (gone, or a zombie nobody has reaped yet).
bool ended(pid_t pid) {
    // The command name in parentheses may itself hold ')' or spaces, so the last ')' is searched
    // for, and the state letter is the character two past it. For "123 (sleep) Z 1 ...", ')' is at
    // index 10 and substr(12, 1) is "Z". A file that cannot be read gives an empty string, hence
    // npos, hence ended.
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

// Each test gets a new temporary folder with app/veldrake holding kOld; TearDown removes the whole
// folder.
class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = temp_folder("package");
        folder_ = work_ / "app";
        fs::create_directories(folder_);
        program_ = folder_ / "veldrake";
        write_file(program_, kOld);
        // The mode 0750 differs from the 0644 of the package entry, so the mode test can tell
        // which mode the installed file took.
        fs::permissions(program_, fs::perms(0750));
    }
    void TearDown() override { fs::remove_all(work_); }

    // Every call writes the same work_/package.tar.gz over the last one, which is why
    // expect_unchanged allows exactly that name beside "app".
    fs::path package(const std::vector<Entry>& entries) {
        fs::path path = work_ / "package.tar.gz";
        write_package(path, entries);
        return path;
    }
    // The program file and its folder as they were.
    void expect_unchanged() {
        // Three checks: the old bytes are in place, no temporary file is left in the program's
        // folder, and no extracted entry has landed in work_.
        EXPECT_EQ(read_file(program_), kOld);
        EXPECT_EQ(names_in(folder_), std::vector<std::string>{"veldrake"});
        EXPECT_EQ(names_in(work_), (std::vector<std::string>{"app", "package.tar.gz"})) << "nothing outside";
    }

    fs::path work_, folder_, program_;
};

TEST_F(PackageTest, ReplacesTheProgramKeepingItsMode) {
    // The entry's own mode 0644 and the extra README must both be absent afterwards: the program
    // keeps 0750 and is the folder's only name.
    auto pkg = package({{"README", "notes"}, {"veldrake", kNew, Entry::Kind::File, 0644}});
    ASSERT_TRUE(install_package(pkg, program_, kMax));
    EXPECT_EQ(read_file(program_), kNew);
    EXPECT_EQ(fs::status(program_).permissions(), fs::perms(0750)) << "the installed program's mode bits";
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"veldrake"}) << "no temporary file stays behind";
}

// The top folder's own entry and "./" before the names, as `tar -C dir .` writes them (GNU tar and bsdtar
// alike), or neither.
TEST_F(PackageTest, PlainAndDotPrefixedLayoutsInstall) {
    using K = Entry::Kind;
    const struct {
        const char* why;
        std::vector<Entry> entries;
    } cases[] = {
        {"plain (tar -C dir veldrake)", {{"veldrake", kNew}}},
        {"GNU tar or bsdtar -C dir .", {{"./", "", K::Directory}, {"./veldrake", kNew}}},
        {"\".\" for the folder (Python's tarfile)", {{".", "", K::Directory}, {"./veldrake", kNew}}},
        {"GNU tar or bsdtar -C dir . with more",
         {{"./", "", K::Directory},
          {"./README", "notes"},
          {"./doc/", "", K::Directory},
          {"./doc/a", "x"},
          {"./veldrake", kNew}}},
        {"\".\" for the folder with more",
         {{".", "", K::Directory}, {"./doc", "", K::Directory}, {"./doc/a", "x"}, {"./veldrake", kNew}}},
        {"repeated dot steps", {{"././veldrake", kNew}}},
        {"a link to the program, dot-prefixed", {{"./veldrake", kNew}, {"./current", "./veldrake", K::Hardlink}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts from kOld, so a success cannot be left over from the case before.
        write_file(program_, kOld);
        auto status = install_package(package(c.entries), program_, kMax);
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(read_file(program_), kNew);
        EXPECT_EQ(names_in(folder_), std::vector<std::string>{"veldrake"});
    }
}

// Packages made by the real tar, both ways the README allows.
TEST_F(PackageTest, GnuTarPackagesInstall) {
    fs::path release = work_ / "release";
    fs::create_directories(release / "doc");
    write_file(release / "veldrake", kNew);
    write_file(release / "doc" / "notes", "notes");
    // "." packs the folder with "./" names and the doc sub-folder; "veldrake" packs the single
    // file. Each run writes the package again.
    for (const char* what : {".", "veldrake"}) {
        SCOPED_TRACE(what);
        write_file(program_, kOld);
        run_tool({"tar", "-czf", (work_ / "package.tar.gz").string(), "-C", release.string(), what});
        auto status = install_package(work_ / "package.tar.gz", program_, kMax);
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(read_file(program_), kNew);
    }
}

struct Refused {
    const char* why;
    std::vector<Entry> entries;
    // This is a piece of text that the refusal message must contain, not the whole message.
    const char* error;
};

TEST_F(PackageTest, RefusedPackagesChangeNothing) {
    // Names that leave the folder through "..", an absolute path or a hard-link target are
    // refused, and so is a top-folder entry that is not a directory. The program must be one
    // regular file; "program twice" mixes the plain and "./" forms of the same name.
    const Refused cases[] = {
        {"no program file", {{"other", kNew}}, "holds no program file named veldrake"},
        {"program in a sub-folder", {{"bin/veldrake", kNew}}, "holds no program file"},
        {"empty", {}, "holds no program file"},
        {"parent step", {{"../veldrake", kNew}}, "outside its folder"},
        {"absolute name", {{"/tmp/veldrake", kNew}}, "outside its folder"},
        {"parent step inside", {{"a/../../veldrake", kNew}}, "outside its folder"},
        {"dot then parent", {{"./../app/veldrake", kNew}}, "outside its folder"},
        {"dot then the parent folder",
         {{"./", "", Entry::Kind::Directory}, {"./..", "", Entry::Kind::Directory}},
         "outside its folder"},
        {"dot then absolute", {{".//tmp/veldrake", kNew}}, "outside its folder"},
        {"dot-prefixed hard link out",
         {{"./veldrake", kNew}, {"./x", "./../../etc/passwd", Entry::Kind::Hardlink}},
         "outside its folder"},
        {"top folder as a file", {{".", "x"}, {"./veldrake", kNew}}, "top folder is not a folder"},
        {"top folder as a symlink",
         {{".", "/etc", Entry::Kind::Symlink}, {"./veldrake", kNew}},
         "top folder is not a folder"},
        {"program as a folder", {{"./veldrake/", "", Entry::Kind::Directory}}, "holds no program file"},
        {"traversal after the program", {{"veldrake", kNew}, {"../evil", "x"}}, "outside its folder"},
        {"hard link out", {{"veldrake", kNew}, {"x", "../../etc/passwd", Entry::Kind::Hardlink}}, "outside its folder"},
        {"program as a symlink", {{"veldrake", "/bin/sh", Entry::Kind::Symlink}}, "not a regular file"},
        {"program twice", {{"veldrake", kNew}, {"./veldrake", kOld}}, "twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto status = install_package(package(c.entries), program_, kMax);
        ASSERT_FALSE(status);
        EXPECT_NE(status.error().find(c.error), std::string::npos) << status.error();
        // Every refusal, whatever its reason, must leave the program and both folders as they
        // were.
        expect_unchanged();
    }
}

// What the program file declares against the release's version.
TEST_F(PackageTest, TheProgramMustDeclareTheReleasesVersion) {
    const struct {
        const char* why;
        std::string program;
        // A null error means the install is expected to succeed and the file is to hold exactly
        // the case's bytes.
        const char* error;  // nullptr: installs
    } cases[] = {
        {"equal", program_of("0.4.0"), nullptr},
        {"equal, beside the marker's bare text",
         program_of("0.4.0", std::string(shell::plugins::kVersionMarker) + '\0'), nullptr},
        {"equal, twice", program_of("0.4.0", program_declaring("0.4.0")), nullptr},
        {"older", program_declaring("0.3.0"), "is version 0.3.0, not 0.4.0"},
        {"newer", program_declaring("0.5.0"), "is version 0.5.0, not 0.4.0"},
        {"a pre-release of it", program_declaring("0.4.0-rc.1"), "is version 0.4.0-rc.1, not 0.4.0"},
        {"other build metadata", program_declaring("0.4.0+b7"), "is version 0.4.0+b7, not 0.4.0"},
        {"two that differ", program_declaring("0.4.0") + program_declaring("0.3.0"), "two versions"},
        {"missing", "#!/bin/sh\necho new\n", "declares no version"},
        {"malformed", program_declaring("0.4"), "declares no version"},
        {"marker only", std::string(shell::plugins::kVersionMarker), "declares no version"},
        {"empty", "", "declares no version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        write_file(program_, kOld);
        // The release version is fixed at "0.4.0" for every case, so each case varies only what
        // the file declares.
        auto status = install_package(package({{"veldrake", c.program}}), program_, kMax, "0.4.0");
        if (!c.error) {
            ASSERT_TRUE(status) << status.error();
            EXPECT_EQ(read_file(program_), c.program);
            EXPECT_EQ(names_in(folder_), std::vector<std::string>{"veldrake"});
            continue;
        }
        ASSERT_FALSE(status);
        EXPECT_NE(status.error().find(c.error), std::string::npos) << status.error();
        expect_unchanged();
    }
}

// Before it replaces the old one, the new program runs once with --check-release, with nothing of the
// running program's surroundings: it must start here and print exactly the release's version in time.
TEST_F(PackageTest, TheNewProgramMustStartHereAndNameItsVersion) {
    // The sleeper's pid file lives in a temporary folder of its own, so work_ still holds only
    // "app" and the package for expect_unchanged.
    fs::path sleeper = temp_folder("sleeper") / "pid";
    // What the running program has and the new one must not see: its display, bus, folders and input.
    ScopedEnv env{{"HOME", "/root"},
                  {"DISPLAY", ":7"},
                  {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere"},
                  {"XDG_RUNTIME_DIR", "/nowhere"},
                  {"XDG_CONFIG_HOME", "/nowhere"},
                  {"LD_BIND_NOW", ""}};
    InputWithALine input;
    // A descriptor this process holds open, as the running program holds its single-instance socket.
    int held = ::dup2(1, 77);
    // The second script exits 2 to 7 for each surrounding it must not have: an argument other than
    // --check-release alone, any of the listed variables set, LD_BIND_NOW not 1, a line on
    // standard input, stat fields 5 and 6 (group and session) not its own pid, or descriptor 77
    // open.
    const struct {
        const char* why;
        std::string program;
        std::vector<const char*> error;  // parts of the error; empty: installs
    } cases[] = {
        {"prints its version", program_of("0.4.0"), {}},
        {"asked alone, every library bound, in a session of its own, reading nothing, holding nothing",
         script_declaring("0.4.0", R"([ $# = 1 ] && [ "$1" = --check-release ] || exit 2
[ -z "$HOME$DISPLAY$DBUS_SESSION_BUS_ADDRESS$XDG_RUNTIME_DIR$XDG_CONFIG_HOME" ] || exit 3
[ "$LD_BIND_NOW" = 1 ] || exit 4
read -r line && exit 5
read -r stat < /proc/$$/stat
set -- $stat
[ "$5" = $$ ] && [ "$6" = $$ ] || exit 6
[ -e /proc/$$/fd/77 ] && exit 7
echo 0.4.0)"),
         {}},
        {"does not load",
         script_declaring("0.4.0",
                          "echo 'veldrake: error while loading shared libraries: libgone.so.1' >&2\n"
                          "echo 'second line' >&2\nexit 127"),
         {"does not start here (exit code 127): veldrake: error while loading shared libraries: libgone.so.1"}},
        {"fails silently", script_declaring("0.4.0", "exit 1"), {"does not start here (exit code 1)"}},
        {"not a program of this machine", program_declaring("0.4.0"), {"does not start here", "Exec format error"}},
        {"ended by a signal", script_declaring("0.4.0", "echo 0.4.0\nkill -KILL $$"), {"signal 9"}},
        {"prints another version", script_declaring("0.4.0", "echo 0.5.0"), {"printed \"0.5.0\\n\", not 0.4.0"}},
        {"prints the version without a line end", script_declaring("0.4.0", "printf 0.4.0"), {"printed \"0.4.0\""}},
        {"prints more than its version", script_declaring("0.4.0", "echo 0.4.0\necho ready"), {"not 0.4.0"}},
        {"prints nothing", script_declaring("0.4.0", "exit 0"), {"printed no version"}},
        {"hangs, with a child that keeps its output open",
         script_declaring("0.4.0", "sleep 60 &\necho $! > " + sleeper.string() + "\nwait\necho 0.4.0"),
         {"did not answer within 3 s"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        write_file(program_, kOld);
        // The 3 s limit lets the hanging case fail after 3 s instead of the default 15 s; its
        // message names that limit.
        auto status = install_package(package({{"veldrake", c.program}}), program_, kMax, "0.4.0", 3s);
        if (c.error.empty()) {
            ASSERT_TRUE(status) << status.error();
            EXPECT_EQ(read_file(program_), c.program);
            EXPECT_EQ(names_in(folder_), std::vector<std::string>{"veldrake"});
            continue;
        }
        ASSERT_FALSE(status);
        for (const char* part : c.error) EXPECT_NE(status.error().find(part), std::string::npos) << status.error();
        expect_unchanged();
    }
    ::close(held);
    // The hanging program's whole group was ended, its child with it.
    ASSERT_TRUE(fs::exists(sleeper));
    // The background sleep held the script's output open, so the check could end only by its time
    // limit. The child must then be ended too, which is polled for up to 30 s, since a kill and
    // the reaping that follows come later.
    pid_t child = std::stoi(read_file(sleeper));
    fs::remove_all(sleeper.parent_path());
    auto until = std::chrono::steady_clock::now() + 30s;
    while (!ended(child) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(ended(child)) << child;
}

// The program file replaced by someone else while the new one is checked (the check itself does it here):
// the replacement is theirs to keep, and nothing is installed over it.
TEST_F(PackageTest, AProgramFileReplacedMeanwhileIsLeftAlone) {
    fs::path replacement = work_ / "replacement";
    // The check itself moves a new file over program_, so the file at that path no longer has the
    // identity taken before the install, and the replacement must survive.
    auto program = script_declaring("0.4.0", "echo replaced > " + replacement.string() + "\nmv " +
                                                 replacement.string() + " " + program_.string() + "\necho 0.4.0");
    auto status = install_package(package({{"veldrake", program}}), program_, kMax);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find("the program file " + program_.string() + " was replaced meanwhile"),
              std::string::npos)
        << status.error();
    EXPECT_EQ(read_file(program_), "replaced\n");
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"veldrake"});
}

TEST_F(PackageTest, AProgramLargerThanTheLimitIsRefused) {
    // The content is 4 + marker + 5 + 2 + 4096 bytes, over the 4095-byte limit even without the
    // marker.
    auto status =
        install_package(package({{"veldrake", program_declaring("0.4.0") + std::string(4096, 'x')}}), program_, 4095);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find("too large"), std::string::npos) << status.error();
    expect_unchanged();
}

TEST_F(PackageTest, NotAPackageIsAnError) {
    // The empty file, plain text and 1024 zero bytes are each written over the package path, and
    // each must fail with nothing changed.
    for (const std::string& bytes : {std::string(), std::string("not a tar file at all"), std::string(1024, '\0')}) {
        write_file(work_ / "package.tar.gz", bytes);
        EXPECT_FALSE(install_package(work_ / "package.tar.gz", program_, kMax)) << bytes.size();
        expect_unchanged();
    }
}

TEST_F(PackageTest, ATruncatedPackageIsAnError) {
    // 200000 identical bytes compress to a short stream; cutting it in half ends the program entry
    // mid-way.
    auto pkg = package({{"veldrake", std::string(200000, 'n')}});
    auto bytes = read_file(pkg);
    write_file(pkg, bytes.substr(0, bytes.size() / 2));
    EXPECT_FALSE(install_package(pkg, program_, kMax));
    expect_unchanged();
}

TEST_F(PackageTest, AReadOnlyFolderIsAnError) {
    auto pkg = package({{"veldrake", kNew}});
    {
        // The block ends read_only's life before expect_unchanged runs, so the checks look at the
        // folder outside that scope.
        ReadOnlyFolder read_only(folder_);
        auto status = install_package(pkg, program_, kMax);
        ASSERT_FALSE(status);
        EXPECT_NE(status.error().find("cannot write in"), std::string::npos) << status.error();
    }
    expect_unchanged();
}

}  // namespace
