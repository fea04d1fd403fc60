// The program's commands through the in-memory shell: names, arguments, `wall_data` answers and site links.
#include "lib/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "shell/plugins/opener.h"
#include "support/headless_app.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::HeadlessApp;

namespace {

// mkdtemp replaces the XXXXXX with a unique suffix and creates the folder, so each fixture gets
// its own cache and script folder; if it fails the test cannot go on, so it aborts.
fs::path temp_dir(const std::string& name) {
    std::string pattern = (fs::temp_directory_path() / ("veldrake-" + name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

// A missing file reads as an empty string, which opened_lines treats as no lines yet.
std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A program whose cache folder is a fresh folder and whose browser is a script that records each
// address it is asked to open.
class Commands : public ::testing::Test {
protected:
    // Member initializers run before SetUp, so home exists when SetUp writes into it; wall is
    // where the command stores copies once XDG_CACHE_HOME points at home/cache.
    fs::path home = temp_dir("commands");
    fs::path wall = home / "cache/app.veldrake.desktop/wall";
    fs::path opened = home / "opened.txt";
    std::unique_ptr<HeadlessApp> app;

    void SetUp() override {
        fs::create_directories(home / "bin");
        // The fake xdg-open appends all its arguments as one line to opened.txt; its folder is
        // then put first on PATH, so it is found before any other xdg-open.
        std::ofstream(home / "bin/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << opened.string() << "'\n";
        // owner_all includes execute permission; without it the script could not be run.
        fs::permissions(home / "bin/xdg-open", fs::perms::owner_all);
        ::setenv("PATH", ((home / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        // The app is built only after PATH and XDG_CACHE_HOME are set, so the commands and the
        // opener plugin run with the test's environment.
        app = std::make_unique<HeadlessApp>(HeadlessApp::Options{
            .context = testing_support::test_context(),
            .commands = [](shell::Invocation& inv) { return veldrake::dispatch_command(inv); },
            .plugins = {std::make_shared<shell::plugins::Opener>()},
        });
    }
    void TearDown() override {
        app.reset();
        // remove_all reports errors through ec, so cleanup never throws or fails the test.
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    std::pair<bool, json> invoke(const std::string& command, json payload) {
        return app->backend().invoke("wall-0", command, std::move(payload));
    }
    // Places a file straight in the command's cache folder, as a fetched copy would be stored.
    void cache(const std::string& path, const std::string& text) {
        fs::create_directories((wall / path).parent_path());
        std::ofstream(wall / path) << text;
    }
    // The lines the recording browser wrote, once `count` have arrived (it is not waited for).
    std::vector<std::string> opened_lines(std::size_t count) {
        std::vector<std::string> lines;
        // Polls every 20 ms for up to 30 seconds, since the script writes after the call has
        // returned; on timeout it returns what has arrived so the caller's size check fails, and
        // with count 0 it returns after the first read.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            // Each pass rereads the whole file, so lines is rebuilt rather than appended to.
            lines.clear();
            std::stringstream text(read_text(opened));
            for (std::string line; std::getline(text, line);) lines.push_back(line);
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return lines;
    }
};

TEST_F(Commands, NamesAndArgumentErrors) {
    struct Case {
        std::string command;
        json payload;
        std::string error;
    } cases[] = {
        {"wall_data", json::object(),
         "invalid args `path` for command `wall_data`: command wall_data missing required key path"},
        {"wall_data",
         {{"path", 3}},
         "invalid args `path` for command `wall_data`: invalid type: number, expected a string"},
        {"wall_data",
         {{"path", nullptr}},
         "invalid args `path` for command `wall_data`: invalid type: null, expected a string"},
        {"open_site", json::object(),
         "invalid args `path` for command `open_site`: command open_site missing required key path"},
        {"open_site",
         {{"path", 3}},
         "invalid args `path` for command `open_site`: invalid type: number, expected a string"},
        {"Open_site", {{"path", "/"}}, "Command Open_site not found"},
        {"open_site ", {{"path", "/"}}, "Command open_site  not found"},
        {"open_sites", {{"path", "/"}}, "Command open_sites not found"},
        {"WALL_DATA", {{"path", "index.json"}}, "Command WALL_DATA not found"},
        {"wall_dat", {{"path", "index.json"}}, "Command wall_dat not found"},
        {"apply_wallpaper2", json::object(), "Command apply_wallpaper2 not found"},
        {"", json::object(), "Command  not found"},
    };
    // Every case must fail with its exact message: names match exactly, so a changed case, a
    // trailing space, an extra or missing letter or an empty name all give "not found", and a
    // missing, numeric or null path gives the argument error.
    for (const auto& c : cases) {
        auto [ok, answer] = invoke(c.command, c.payload);
        EXPECT_FALSE(ok) << c.command;
        EXPECT_EQ(answer, c.error) << c.command;
    }
    // None of the failed calls may have opened anything; with count 0 this returns after one read.
    EXPECT_TRUE(opened_lines(0).empty());
}

TEST_F(Commands, WallDataAnswersTheDocumentWithSortedKeys) {
    // The index has unsorted keys and an extra "_v" member, which the answer keeps and puts first
    // because '_' sorts before 'p'.
    cache("index.json", R"({"pros":[{"sid":"7","name":"b","maps":{"de_nuke":30,"de_ancient":30}}],"_v":2})");
    cache("p/7/de_nuke.json", "{\"z\": 1, \"a\": {\"d\": [{\"y\": 1, \"b\": 2}], \"c\": 0}}\n");
    struct Case {
        std::string path;
        bool ok;
        std::string answer;  // compact JSON
    } cases[] = {
        {"index.json", true, R"({"_v":2,"pros":[{"maps":{"de_ancient":30,"de_nuke":30},"name":"b","sid":"7"}]})"},
        {"p/7/de_nuke.json", true, R"({"a":{"c":0,"d":[{"b":2,"y":1}]},"z":1})"},
        {"../index.json", false, R"("bad path: ../index.json")"},
        {"p/7/de nuke.json", false, R"("bad path: p/7/de nuke.json")"},
        {"/index.json", false, R"("bad path: /index.json")"},
    };
    for (const auto& c : cases) {
        // Paths that climb out with "..", hold a space or start with a slash fail with "bad path:
        // " followed by the path.
        auto [ok, answer] = invoke("wall_data", {{"path", c.path}});
        EXPECT_EQ(ok, c.ok) << c.path;
        EXPECT_EQ(answer.dump(), c.answer) << c.path;
    }
}

// The first data call of a run clears what the stores of an ended run left behind.
TEST_F(Commands, WallDataRemovesLeftoversOfAnEndedRun) {
    // The child exits at once and is reaped, so its pid names no running process and a part file
    // carrying it counts as left by an ended run.
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    // A part file is named after the data path, then ".", the pid, "-", a number and ".part".
    const std::string stale = "cloud/de_nuke.json." + std::to_string(ended) + "-0.part";
    cache(stale, "[1,");
    cache("index.json", "{}");
    // The first data call must remove the stale part and still answer the cached index.
    EXPECT_EQ(invoke("wall_data", {{"path", "index.json"}}), std::make_pair(true, json::object()));
    EXPECT_FALSE(fs::exists(wall / stale));
    EXPECT_TRUE(fs::exists(wall / "index.json"));
}

TEST_F(Commands, TenDataCallsAtOnceEachGetTheirAnswer) {
    // Each file holds its own index i, so an answer meant for another call shows as a wrong r
    // value.
    for (int i = 0; i < 10; ++i) cache("s/m/r" + std::to_string(i) + ".json", "{\"r\":" + std::to_string(i) + "}");
    std::vector<std::future<std::pair<bool, json>>> answers;
    for (int i = 0; i < 10; ++i) {
        // std::launch::async starts each call on its own thread, so the ten calls really overlap.
        answers.push_back(std::async(std::launch::async, [this, i] {
            return invoke("wall_data", {{"path", "s/m/r" + std::to_string(i) + ".json"}});
        }));
    }
    for (int i = 0; i < 10; ++i) {
        auto [ok, answer] = answers[i].get();
        EXPECT_TRUE(ok);
        EXPECT_EQ(answer, json({{"r", i}}));
    }
}

TEST_F(Commands, OpenSitePathRule) {
    const std::string site = "https://" VELDRAKE_SITE_HOST;
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {"/", true},
        {"/pros?sid=7&m=de_nuke#top", true},
        {"/..", true},
        {"/a/b/", true},
        {"", false},
        {"pros", false},
        {"https://elsewhere.example/", false},
        {"//elsewhere.example/", false},
        {"/a//b", false},
        {"/a/b//", false},
    };
    std::vector<std::string> expected;
    // Accepted paths start with a single slash and hold no empty segment; "/.." and a query or
    // fragment are accepted, while an empty path, a relative path, a full address or a doubled
    // slash anywhere is refused.
    for (const auto& c : cases) {
        auto [ok, answer] = invoke("open_site", {{"path", c.path}});
        EXPECT_EQ(ok, c.ok) << c.path;
        // A good path answers null; a bad one answers "bad path" without the path itself.
        EXPECT_EQ(answer, c.ok ? json(nullptr) : json("bad path")) << c.path;
        if (c.ok) expected.push_back(site + c.path);
        // One at a time, so the recorded order is the order of the calls.
        EXPECT_EQ(opened_lines(expected.size()).size(), expected.size()) << c.path;
    }
    // After all calls the browser got exactly the accepted addresses, each the site origin
    // followed by the path, in call order.
    EXPECT_EQ(opened_lines(expected.size()), expected);
}

}  // namespace
