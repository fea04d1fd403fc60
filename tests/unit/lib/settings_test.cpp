/*
 * Checks the settings file: which documents parse_settings accepts, the exact written form, and
 * how load_settings and save_settings behave with missing, invalid, oversized, linked, special and
 * read-only files. Several tests need root rights, to mount a full tmpfs in a private mount
 * namespace or to act as another user on a thread of their own, and skip when those rights are
 * missing. Each test builds its own TempHome, so config_path resolves into a fresh XDG config
 * folder.
 */
#include "lib/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "fixture.h"

namespace veldrake {
namespace {

using testing::TempHome;

// Returns the defaults with one change applied, so a case states only the fields it differs in.
WallSettings with(auto change) {
    WallSettings s = default_settings();
    change(s);
    return s;
}

// One parse case: its label, the raw file text and the expected record.
struct AcceptCase {
    const char* name;
    std::string text;
    std::optional<WallSettings> expected;  // none: the file is rejected (defaults)
};

std::vector<AcceptCase> accept_cases() {
    // Rejecting the whole document is written as nullopt; the defaults mark a document that is
    // accepted but sets nothing.
    auto defaults = default_settings();
    // In the object form a known key may appear once, even when spelled through an escape, while
    // unknown keys, repeated or nested, are skipped but still checked for syntax; keys are
    // case-sensitive. speed must be a plain integer from 0 to 255: no fraction, exponent, sign,
    // leading zero, null or string.
    return {
        {"only sid", R"({"sid":"s1mple"})", with([](auto& s) { s.sid = "s1mple"; })},
        {"speed 300", R"({"sid":"a","speed":300})", std::nullopt},
        {"speed 2.5", R"({"sid":"a","speed":2.5})", std::nullopt},
        {"speed -1", R"({"sid":"a","speed":-1})", std::nullopt},
        {"speed null", R"({"sid":"a","speed":null})", std::nullopt},
        {"speed 1e1", R"({"speed":1e1})", std::nullopt},
        {"speed 255", R"({"speed":255})", with([](auto& s) { s.speed = 255; })},
        {"speed 0", R"({"speed":0})", with([](auto& s) { s.speed = 0; })},
        {"speed 256", R"({"speed":256})", std::nullopt},
        {"speed leading zero", R"({"speed":02})", std::nullopt},
        {"speed as text", R"({"speed":"2"})", std::nullopt},
        {"sid twice", R"({"sid":"a","sid":"b"})", std::nullopt},
        {"sid twice through an escape", R"({"sid":"a","\u0073id":"b"})", std::nullopt},
        {"escaped known key", R"({"\u0073id":"a"})", with([](auto& s) { s.sid = "a"; })},
        {"unknown nested key skipped", R"({"extra":{"a":[1,{"b":null},"x"],"c":-1.5e+3},"fps":15})",
         with([](auto& s) { s.fps = 15; })},
        {"unknown key twice", R"({"x":1,"x":2})", defaults},
        {"key in capitals", R"({"SID":"a"})", defaults},
        {"array of three", R"(["a","b",4])", with([](auto& s) {
             // The array form assigns by position in the written order sid, map, speed, lang,
             // paused, view, fire, util, hud, hide, fps, quality, battery, full; null keeps a
             // default, up to fourteen entries are allowed and a fifteenth rejects the document.
             s.sid = "a";
             s.map = "b";
             s.speed = 4;
         })},
        {"array with nulls", R"([null,null,2,"zh-tw"])", with([](auto& s) { s.lang = "zh-tw"; })},
        {"array of fourteen", R"(["a","b",3,"fr",true,"all",false,false,false,["grid"],60,"high","pause",false])",
         WallSettings{"a", "b", 3, "fr", true, "all", false, false, false, {"grid"}, 60, "high", "pause", false}},
        {"array of fifteen", R"([null,null,2,null,false,"solo",true,true,true,[],30,"mid","save",true,1])",
         std::nullopt},
        {"empty array", "[]", defaults},
        {"empty object", "{}", defaults},
        {"hide null", R"({"hide":null})", std::nullopt},
        {"hide with a number", R"({"hide":["grid",1]})", std::nullopt},
        {"hide as written", R"({"hide":["plate","plate","foo"]})", with([](auto& s) {
             // hide must be an array of strings and is kept as written, duplicates and unknown
             // names included.
             s.hide = {"plate", "plate", "foo"};
         })},
        {"values outside the lists", R"({"fps":45,"quality":"ultra","view":"x","battery":"Pause","lang":"zh-TW"})",
         with([](auto& s) {
             // Enumerated values are kept as written, with no check against the lists and no case
             // folding; only a wrong JSON type, such as null for view or 1 for paused, rejects.
             s.fps = 45;
             s.quality = "ultra";
             s.view = "x";
             s.battery = "Pause";
             s.lang = "zh-TW";
         })},
        {"view null", R"({"view":null})", std::nullopt},
        {"paused as number", R"({"paused":1})", std::nullopt},
        {"trailing line break", "{\"sid\":\"a\"}\n", with([](auto& s) { s.sid = "a"; })},
        {"surrounding white space", " \t\r\n{}\r\n\t ", defaults},
        {"trailing text", R"({"sid":"a"}x)", std::nullopt},
        {"second value", R"({} {})", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
        {"form feed as space", "\f{}", std::nullopt},
        {"empty file", "", std::nullopt},
        {"white space only", "  \n", std::nullopt},
        {"string document", R"("a")", std::nullopt},
        {"number document", "2", std::nullopt},
        {"null document", "null", std::nullopt},
        {"true document", "true", std::nullopt},
        {"unterminated string", R"({"sid":"a)", std::nullopt},
        {"bad escape", R"({"sid":"\x"})", std::nullopt},
        {"missing comma", R"({"sid":"a" "map":"b"})", std::nullopt},
        {"missing colon", R"({"sid" "a"})", std::nullopt},
        {"trailing comma in object", R"({"sid":"a",})", std::nullopt},
        {"trailing comma in array", R"(["a",])", std::nullopt},
        {"trailing comma in skipped value", R"({"x":[1,]})", std::nullopt},
        {"bad number in skipped value", R"({"x":1.})", std::nullopt},
        {"unclosed object", R"({"sid":"a")", std::nullopt},
        {"raw control character", "{\"sid\":\"a\tb\"}", std::nullopt},
        {"lone surrogate", R"({"sid":"\ud800"})", std::nullopt},
        {"invalid UTF-8", "{\"sid\":\"\xC3\x28\"}", std::nullopt},
        {"escapes decoded", R"({"sid":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})",
         with([](auto& s) { s.sid = "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80"; })},
        {"too deep", "{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}", std::nullopt},
    };
}

// Beyond the fields, the cases require exactly one object or array with only space, tab, CR and LF
// around it: no byte-order mark, form feed, trailing text or second value, strict string escapes,
// valid UTF-8 with no lone surrogate, and nesting of 201 levels is refused.
TEST(Settings, AcceptanceRules) {
    for (const auto& c : accept_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_settings(c.text), c.expected);
    }
}

TEST(Settings, WrittenFormOfTheDefaults) {
    // The written form uses two-space indents, one key per line in a fixed order, null for an
    // unset sid, map or lang, and no trailing line break.
    EXPECT_EQ(settings_text(default_settings()),
              "{\n"
              "  \"sid\": null,\n"
              "  \"map\": null,\n"
              "  \"speed\": 2,\n"
              "  \"lang\": null,\n"
              "  \"paused\": false,\n"
              "  \"view\": \"solo\",\n"
              "  \"fire\": true,\n"
              "  \"util\": true,\n"
              "  \"hud\": true,\n"
              "  \"hide\": [],\n"
              "  \"fps\": 30,\n"
              "  \"quality\": \"mid\",\n"
              "  \"battery\": \"save\",\n"
              "  \"full\": true\n"
              "}");
}

TEST(Settings, WrittenFormOfListsAndStrings) {
    WallSettings s = default_settings();
    s.sid = std::string("a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f") + "é";
    s.map = "de_dust2";
    s.hide = {"cloud", "plate"};
    s.speed = 255;
    std::string text = settings_text(s);
    EXPECT_NE(text.find("  \"sid\": \"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\",\n"), std::string::npos)
        << text;
    // A non-empty list spreads one string per line at four spaces, while the defaults show an
    // empty list as [].
    EXPECT_NE(text.find("  \"hide\": [\n    \"cloud\",\n    \"plate\"\n  ],\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  \"speed\": 255,\n"), std::string::npos);
    // Reading the written text back must give the same record.
    EXPECT_EQ(parse_settings(text), s);  // read back unchanged
}

TEST(Settings, LoadGivesDefaultsWhenMissingOrInvalid) {
    TempHome home;
    testing_support::HeadlessApp runner({testing_support::test_context()});
    // With no file yet the defaults come back.
    EXPECT_EQ(load_settings(runner.app()), default_settings());
    home.write_config(R"({"sid":"a","map":"b"})");
    EXPECT_EQ(load_settings(runner.app()), with([](auto& s) {
                  s.sid = "a";
                  s.map = "b";
              }));
    home.write_config(R"({"sid":"a","map":"b",})");
    // A trailing comma rejects the file, giving the defaults rather than the values read before
    // it.
    EXPECT_EQ(load_settings(runner.app()), default_settings());
    std::filesystem::remove(home.config_file());
    // A folder where the file should be also gives the defaults.
    std::filesystem::create_directory(home.config_file());  // a folder in the file's place
    EXPECT_EQ(load_settings(runner.app()), default_settings());
}

TEST(Settings, SaveCreatesTheFolderAndReplacesTheFile) {
    TempHome home;
    testing_support::HeadlessApp runner({testing_support::test_context()});
    auto path = config_path(runner.app());
    ASSERT_TRUE(path);
    // The path is the XDG config folder, then app.veldrake.desktop/config.json, inside the
    // temporary home.
    EXPECT_EQ(*path, home.config_file().string());
    // Asking for the path creates nothing; the folder appears only on save.
    EXPECT_FALSE(std::filesystem::exists(home.config_file().parent_path()));

    WallSettings s = with([](auto& s) { s.sid = "zywoo"; });
    save_settings(runner.app(), s);
    EXPECT_EQ(home.read_config(), settings_text(s));
    save_settings(runner.app(), default_settings());
    EXPECT_EQ(home.read_config(), settings_text(default_settings()));
    EXPECT_EQ(load_settings(runner.app()), default_settings());

    // Nothing but config.json is left in the folder: no temporary file survives a write.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home.config_file().parent_path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
    struct stat st {};
    ASSERT_EQ(::stat(home.config_file().c_str(), &st), 0);
    // umask can only be read by setting it, so it is set to 0 and restored at once.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // A new file gets 0666 less the umask, for example 0644 under umask 022.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// Runs `body` on a thread with a mount namespace of its own, so its mounts vanish with it and never
// reach the machine. False when mounting is not allowed here (it takes CAP_SYS_ADMIN).
bool with_private_mounts(const std::function<void()>& body) {
    bool entered = false;
    // The thread is joined before returning, so the captures by reference stay valid.
    std::thread([&] {
        // unshare gives this thread alone a new mount namespace; marking / recursively private
        // then stops mounts made here from propagating back to the shared tree.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        // Set only after both calls succeed, so a false return means the body never ran.
        entered = true;
        body();
    }).join();
    return entered;
}

// Every entry of a folder, so a test sees any temporary left behind.
std::set<std::string> folder_names(const std::filesystem::path& folder) {
    std::set<std::string> names;
    // Only file names are kept, sorted, so tests compare whole folder listings at once.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// Fills the file system holding `folder` until a write is refused for want of space.
void fill_up(const std::filesystem::path& folder) {
    // The filler is a new file of mode 0600; O_CLOEXEC keeps its descriptor out of child
    // processes.
    int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'x');
    // Writes 4096-byte blocks until a write returns zero or fails; on the 16 KiB tmpfs used below
    // this ends after a few blocks.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // errno must show the stop came from a full file system and not some other error.
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
}

// Failures root cannot write past: the file keeps its old text and no temporary is left.
TEST(Settings, SaveFailureKeepsTheOldFile) {
    WallSettings old_choice = with([](auto& s) { s.sid = "old"; });
    WallSettings new_choice = with([](auto& s) { s.sid = "new"; });
    {
        SCOPED_TRACE("full disk");
        TempHome home;
        testing_support::HeadlessApp runner({testing_support::test_context()});
        auto folder = home.config_file().parent_path();
        std::filesystem::create_directories(folder);
        bool mounted = with_private_mounts([&] {
            // The 16 KiB tmpfs is mounted over the settings folder inside the private namespace,
            // so only this thread sees it, and the saves below are called from this thread.
            ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
            save_settings(runner.app(), old_choice);
            ASSERT_EQ(home.read_config(), settings_text(old_choice));
            fill_up(folder);
            save_settings(runner.app(), new_choice);
            // After filling, the failed save must leave the old text in place.
            EXPECT_EQ(home.read_config(), settings_text(old_choice));
            // Only the file and the filler remain: the temporary of the failed save is gone.
            EXPECT_EQ(folder_names(folder), (std::set<std::string>{"config.json", "filler"}));
        });
        // Without the mount right only a non-root run skips; root is expected to be able to mount.
        if (!mounted && ::geteuid() != 0) GTEST_SKIP() << "a full disk takes a tmpfs mount (CAP_SYS_ADMIN)";
        EXPECT_TRUE(mounted) << "root without CAP_SYS_ADMIN cannot mount the full tmpfs";
    }
    {
        SCOPED_TRACE("a folder in the file's place");
        TempHome home;
        testing_support::HeadlessApp runner({testing_support::test_context()});
        // A folder with content sits at config.json's path; the save must neither remove nor
        // replace it.
        std::filesystem::create_directories(home.config_file() / "inside");
        save_settings(runner.app(), new_choice);
        EXPECT_TRUE(std::filesystem::is_directory(home.config_file() / "inside"));
        EXPECT_EQ(folder_names(home.config_file().parent_path()), std::set<std::string>{"config.json"});
    }
    {
        SCOPED_TRACE("a link to a FIFO");  // as to a device: only a regular file is ever replaced
        TempHome home;
        testing_support::HeadlessApp runner({testing_support::test_context()});
        auto fifo = home.path() / "pipe";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::filesystem::create_directories(home.config_file().parent_path());
        // config.json links to a FIFO; following the link finds no regular file, so nothing is
        // written and the link remains.
        std::filesystem::create_symlink(fifo, home.config_file());
        save_settings(runner.app(), new_choice);
        EXPECT_EQ(std::filesystem::status(home.config_file()).type(), std::filesystem::file_type::fifo);
        // No temporary is left beside the FIFO, where temporaries of a linked file would go.
        EXPECT_EQ(folder_names(home.path()), (std::set<std::string>{"config", "pipe"}));
    }
}

// Whatever sits in config.json's place, loading gives the defaults at once and leaves it as it was.
TEST(Settings, LoadReadsOnlyASmallRegularFile) {
    std::string valid = R"({"sid":"a"})";
    // The cases bound the readable size: 2 MiB and 1 MiB plus one byte are refused, while exactly
    // 1 MiB, 1048576 bytes, loads below.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        // The type symlink_status must still report after loading.
        std::filesystem::file_type type;
    } cases[] = {
        {"FIFO", [](const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         std::filesystem::file_type::fifo},
        {"link to /dev/zero", [](const auto& file) { std::filesystem::create_symlink("/dev/zero", file); },
         std::filesystem::file_type::symlink},
        {"2 MiB file", [&](const auto& file) { testing::write_file(file, valid + std::string(2 << 20, ' ')); },
         std::filesystem::file_type::regular},
        {"1 MiB and a byte",
         [&](const auto& file) { testing::write_file(file, valid + std::string((1 << 20) + 1 - valid.size(), ' ')); },
         std::filesystem::file_type::regular},
        {"sparse 100 GB file",
         [&](const auto& file) {
             testing::write_file(file, valid);
             // 100ull << 30 bytes, 100 GiB, extends the file sparsely; its size alone must make
             // loading give the defaults.
             std::filesystem::resize_file(file, 100ull << 30);
         },
         std::filesystem::file_type::regular},
        {"folder", [](const auto& file) { std::filesystem::create_directories(file); },
         std::filesystem::file_type::directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        testing_support::HeadlessApp runner({testing_support::test_context()});
        std::filesystem::create_directories(home.config_file().parent_path());
        c.make(home.config_file());
        // symlink_status does not follow links, so a link is checked as itself.
        auto before = std::filesystem::symlink_status(home.config_file());
        auto size = c.type == std::filesystem::file_type::regular ? std::filesystem::file_size(home.config_file()) : 0;
        EXPECT_EQ(load_settings(runner.app()), default_settings());
        auto after = std::filesystem::symlink_status(home.config_file());
        EXPECT_EQ(after.type(), c.type);
        // Type, permissions and, for regular files, size must be the same as before loading.
        EXPECT_EQ(after.permissions(), before.permissions());
        if (c.type == std::filesystem::file_type::regular) {
            EXPECT_EQ(std::filesystem::file_size(home.config_file()), size);
        }
        if (c.type == std::filesystem::file_type::symlink) {
            EXPECT_EQ(std::filesystem::read_symlink(home.config_file()), "/dev/zero");
        }
    }
    {
        SCOPED_TRACE("FIFO holding a whole document");
        TempHome home;
        testing_support::HeadlessApp runner({testing_support::test_context()});
        std::filesystem::create_directories(home.config_file().parent_path());
        ASSERT_EQ(::mkfifo(home.config_file().c_str(), 0600), 0);
        // O_RDWR with O_NONBLOCK opens the FIFO without waiting for a reader and keeps it open, so
        // the written document stays in the pipe.
        int fifo = ::open(home.config_file().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fifo, 0);
        ASSERT_EQ(::write(fifo, valid.data(), valid.size()), ssize_t(valid.size()));
        // Even a pipe holding a valid document gives the defaults.
        EXPECT_EQ(load_settings(runner.app()), default_settings());
        std::string left(64, '\0');
        ssize_t n = ::read(fifo, left.data(), left.size());
        // read may return -1 when the pipe is empty, so the count is clamped to zero before taking
        // the substring.
        EXPECT_EQ(left.substr(0, std::size_t(std::max<ssize_t>(n, 0))), valid) << "nothing is taken from a pipe";
        ::close(fifo);
    }
    {
        SCOPED_TRACE("exactly 1 MiB loads");
        TempHome home;
        testing_support::HeadlessApp runner({testing_support::test_context()});
        // 11 bytes of document plus 1048565 spaces make exactly 1 MiB, the largest size that
        // loads.
        home.write_config(valid + std::string((1 << 20) - valid.size(), ' '));
        EXPECT_EQ(load_settings(runner.app()), with([](auto& s) { s.sid = "a"; }));
    }
}

// A pid that belonged to a process which has ended.
pid_t ended_pid() {
    // The child exits at once and is reaped, so its pid no longer names a running process.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// At start only this program's temporaries of the settings file go, and only when their writer is gone.
TEST(Settings, StartRemovesTemporariesOfEndedWriters) {
    // The cases show the temporary name: a dot, the target's file name, a decimal writer pid
    // without leading zero, a decimal counter and .tmp; it is removed only when it is a file and
    // that pid has ended.
    std::string dead = std::to_string(ended_pid());
    std::string live = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool removed;
        bool folder = false;
    } cases[] = {
        {".config.json." + dead + ".0.tmp", true},
        {".config.json." + dead + ".17.tmp", true},
        {".config.json." + live + ".0.tmp", false},
        {".config.json.1.0.tmp", false},  // init is alive
        {"config.json." + dead + ".0.tmp", false},
        {".config.json." + dead + ".tmp", false},
        {".config.json." + dead + ".x.tmp", false},
        {".config.json.0" + dead + ".0.tmp", false},
        {".config.json." + dead + ".0.tmp.keep", false},
        {".other.json." + dead + ".0.tmp", false},
        {".config.json." + dead + ".1.tmp", false, true},  // a folder is never ours
        {"notes.txt", false},
    };
    TempHome home;
    testing_support::HeadlessApp runner({testing_support::test_context()});
    auto folder = home.config_file().parent_path();
    home.write_config(R"({"sid":"a"})");
    for (const auto& c : cases) {
        if (c.folder)
            std::filesystem::create_directories(folder / c.name);
        else
            testing::write_file(folder / c.name, "{");
    }
    // Loading performs the cleanup and still reads config.json itself.
    EXPECT_EQ(load_settings(runner.app()).sid, "a");
    for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(folder / c.name), !c.removed) << c.name;
    // The settings file is left byte for byte as it was.
    EXPECT_EQ(home.read_config(), R"({"sid":"a"})");

    // Beside a linked file the temporaries carry the target's name.
    auto elsewhere = home.path() / "elsewhere";
    testing::write_file(elsewhere / "mine.json", R"({"sid":"b"})");
    std::filesystem::remove(home.config_file());
    // With config.json linked elsewhere, the cleanup looks beside the link's target, under the
    // target's name.
    std::filesystem::create_symlink(elsewhere / "mine.json", home.config_file());
    testing::write_file(elsewhere / (".mine.json." + dead + ".0.tmp"), "{");
    testing::write_file(elsewhere / (".mine.json." + live + ".0.tmp"), "{");
    EXPECT_EQ(load_settings(runner.app()).sid, "b");
    // The ended writer's temporary is removed and the live one kept.
    EXPECT_EQ(folder_names(elsewhere), (std::set<std::string>{"mine.json", ".mine.json." + live + ".0.tmp"}));
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // 07777 keeps the setuid, setgid and sticky bits too; stat follows links, so a link reports
    // its target's mode.
    return info.st_mode & 07777;
}

// A linked config.json keeps its link and the target gets the text; an existing file keeps its mode.
TEST(Settings, SaveKeepsLinksAndPermissionBits) {
    // umask is read by setting and restoring it, for the expected mode of a newly created target.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // A leading '@' in link stands for the temporary home's path; relative links resolve from the
    // config folder two levels below the home, so "../../real/settings.json" lands in home/real.
    struct Case {
        const char* name;
        std::string link;            // what config.json links to; empty: a plain file
        const char* target;          // the file that must get the text, under the home folder
        std::optional<mode_t> mode;  // the target's mode before the save; none: missing
    } cases[] = {
        {"plain file 0600", "", "config/app.veldrake.desktop/config.json", 0600},
        {"plain file 0640", "", "config/app.veldrake.desktop/config.json", 0640},
        {"relative link", "../../real/settings.json", "real/settings.json", 0600},
        {"absolute link", "@/real/settings.json", "real/settings.json", 0644},
        {"link to a link", "../../real/hop.json", "real/settings.json", 0604},
        {"dangling link", "../../real/settings.json", "real/settings.json", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        testing_support::HeadlessApp runner({testing_support::test_context()});
        auto target = home.path() / c.target;
        std::filesystem::create_directories(home.config_file().parent_path());
        std::filesystem::create_directories(target.parent_path());
        std::string link = c.link;
        if (link.starts_with('@')) link = home.path().string() + link.substr(1);
        if (!link.empty()) std::filesystem::create_symlink(link, home.config_file());
        // hop.json is a second link pointing on to settings.json beside it.
        if (std::string(c.name) == "link to a link")
            std::filesystem::create_symlink("settings.json", home.path() / "real/hop.json");
        if (c.mode) {
            // The mode is set with chmod after writing, so it is exact whatever the umask.
            testing::write_file(target, "{}");
            ::chmod(target.c_str(), *c.mode);
        }

        WallSettings s = with([](auto& s) { s.sid = "linked"; });
        save_settings(runner.app(), s);
        EXPECT_EQ(testing::read_file(target), settings_text(s));
        // An existing target keeps its mode; a missing one is created with 0666 less the umask.
        EXPECT_EQ(mode_of(target), c.mode.value_or(0666 & ~mask));
        if (!link.empty()) {
            EXPECT_TRUE(std::filesystem::is_symlink(home.config_file()));
            // The link keeps its text unchanged, so the new text went to the target.
            EXPECT_EQ(std::filesystem::read_symlink(home.config_file()), link);
        }
        EXPECT_EQ(load_settings(runner.app()), s);
        std::set<std::string> expected_names = {target.filename()};
        if (std::string(c.name) == "link to a link") expected_names.insert("hop.json");
        // The target's folder holds only the target, plus hop.json in the chain case: no temporary
        // is left.
        EXPECT_EQ(folder_names(target.parent_path()), expected_names);
    }
}

// Runs `body` on a thread of its own whose user ids are all `uid`; false when that takes a right
// this process lacks. The change is the thread's alone (the raw call, not the process-wide wrapper).
bool as_user(uid_t uid, const std::function<void()>& body) {
    bool switched = false;
    std::thread([&] {
        // Sets the real, effective and saved ids together; without the right the call fails and
        // body is never run.
        if (::syscall(SYS_setresuid, uid, uid, uid) != 0) return;
        switched = true;
        body();
    }).join();
    return switched;
}

// The save replaces only a file this user could write in place; a read-only one keeps its content and
// its inode. Files and folders belong to the user unless a case says otherwise.
TEST(Settings, SaveFollowsTheUsersPermissionBits) {
    constexpr uid_t kUser = 61235;
    constexpr uid_t kRoot = 0;
    // The cases show the rule: a file the saver may write is saved, by replacement when the folder
    // allows new entries and in place when it does not; a read-only or foreign file is left as it
    // was, except for root, which replaces it.
    struct Case {
        const char* name;
        uid_t saver;
        mode_t file_mode;
        mode_t folder_mode;
        bool linked = false;        // config.json links to the file in another folder
        bool root_owns_file = false;
        bool saved;
        bool same_inode;            // the file was written in place (or not at all)
    } cases[] = {
        {"writable file", kUser, 0644, 0755, false, false, true, false},
        {"read-only file", kUser, 0444, 0755, false, false, false, true},
        {"owner may only read", kUser, 0400, 0700, false, false, false, true},
        {"read-only file behind a link", kUser, 0444, 0755, true, false, false, true},
        {"another user's file in the user's folder", kUser, 0644, 0755, false, true, false, true},
        {"writable file in a folder the user may not add to", kUser, 0644, 0555, false, false, true, true},
        {"read-only file in a folder the user may not add to", kUser, 0444, 0555, false, false, false, true},
        {"root may write a read-only file", kRoot, 0444, 0755, false, false, true, false},
    };
    const std::string old_text = settings_text(with([](auto& s) { s.sid = "old"; }));
    const WallSettings next = with([](auto& s) { s.paused = true; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        testing_support::HeadlessApp runner({testing_support::test_context()});
        auto folder = home.config_file().parent_path();
        // In the linked cases the file lives in home/real and config.json is a link to it.
        auto file = c.linked ? home.path() / "real" / "settings.json" : home.config_file();
        testing::write_file(file, old_text);
        if (c.linked) {
            std::filesystem::create_directories(folder);
            std::filesystem::create_symlink(file, home.config_file());
        }
        // lchown changes each path itself without following links, giving the user the whole chain
        // from the home down to the file's folder.
        for (const auto& path : {home.path(), home.path() / "config", folder, file.parent_path()})
            ASSERT_EQ(::lchown(path.c_str(), kUser, kUser), 0) << path;
        // In the foreign-file case the file keeps the creating process's owner; otherwise it goes
        // to the user.
        if (!c.root_owns_file) {
            ASSERT_EQ(::chown(file.c_str(), kUser, kUser), 0);
        }
        if (c.linked) {
            // The link itself is handed to the user too.
            ASSERT_EQ(::lchown(home.config_file().c_str(), kUser, kUser), 0);
        }
        ::chmod(file.c_str(), c.file_mode);
        ::chmod(file.parent_path().c_str(), c.folder_mode);
        struct stat before {};
        // The inode before the save tells a replacement from an in-place write.
        ASSERT_EQ(::stat(file.c_str(), &before), 0);

        // Only the save runs under the saver's id; the checks below run with the test's own
        // rights.
        bool switched = as_user(c.saver, [&] { save_settings(runner.app(), next); });
        if (!switched) GTEST_SKIP() << "taking another user id needs root";
        ::chmod(file.parent_path().c_str(), 0755);
        EXPECT_EQ(testing::read_file(file), c.saved ? settings_text(next) : old_text);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        // A changed inode means the file was replaced rather than written in place.
        EXPECT_EQ(after.st_ino == before.st_ino, c.same_inode);
        EXPECT_EQ(after.st_mode & 07777, c.file_mode) << "the mode is kept";
        if (c.linked) {
            EXPECT_TRUE(std::filesystem::is_symlink(home.config_file()));
        }
        EXPECT_EQ(folder_names(file.parent_path()), std::set<std::string>{file.filename()}) << "no temporary left";
    }
}

// Without HOME and without a password entry there is no folder for the file: defaults, nothing written.
TEST(Settings, NoHomeFolderMeansNoFile) {
    constexpr uid_t kStranger = 61234;  // a user id with no password entry
    // getpwuid returning null confirms there is no password entry to fall back on for a home
    // folder.
    ASSERT_EQ(::getpwuid(kStranger), nullptr) << "the test needs a user id without a password entry";
    // The cases show that only absolute paths count: empty or relative HOME and XDG values give no
    // folder, while an absolute XDG_CONFIG_HOME or XDG_CACHE_HOME alone gives that folder.
    struct Case {
        const char* name;
        std::optional<std::string> home, config, cache;
        bool has_config, has_cache;
    } cases[] = {
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, false, false},
        {"empty HOME", "", std::nullopt, std::nullopt, false, false},
        {"relative HOME and XDG folders", "home", "config", "cache", false, false},
        {"absolute XDG_CONFIG_HOME", std::nullopt, "@/config", std::nullopt, true, false},
        {"absolute XDG_CACHE_HOME", std::nullopt, std::nullopt, "@/cache", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        testing_support::HeadlessApp runner({testing_support::test_context()});
        // Unsets the variable for nullopt; otherwise sets it, replacing a leading '@' with the
        // temporary home's path.
        auto set = [&](const char* name, const std::optional<std::string>& value) {
            if (!value)
                ::unsetenv(name);
            else
                ::setenv(name, (value->starts_with('@') ? home.path().string() + value->substr(1) : *value).c_str(), 1);
        };
        set("HOME", c.home);
        set("XDG_CONFIG_HOME", c.config);
        set("XDG_CACHE_HOME", c.cache);
        std::filesystem::permissions(home.path(), std::filesystem::perms::all);  // the stranger may write there
        bool switched = as_user(kStranger, [&] {
            // The folders are asked for under the stranger's id, so no password entry can supply a
            // home.
            const shell::App app = runner.app();
            EXPECT_EQ(app.config_dir().has_value(), c.has_config);
            EXPECT_EQ(app.cache_dir().has_value(), c.has_cache);
            // With a config folder the path is the same config.json under the temporary home;
            // without one there is no path.
            EXPECT_EQ(config_path(app).value_or("none"), c.has_config ? home.config_file().string() : "none");
            WallSettings s = with([](auto& s) { s.sid = "a"; });
            save_settings(app, s);
            // The save reaches the file only when a config folder exists; otherwise loading gives
            // the defaults.
            EXPECT_EQ(load_settings(app), c.has_config ? s : default_settings());
        });
        if (!switched) GTEST_SKIP() << "taking another user id needs root";
        std::set<std::string> written = folder_names(home.path());
        // Afterwards the home holds only the config folder the save created, or nothing; no cache
        // folder is created even when one is set.
        EXPECT_EQ(written, c.has_config ? std::set<std::string>{"config"} : std::set<std::string>{});
    }
}

}  // namespace
}  // namespace veldrake
