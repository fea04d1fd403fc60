/*
 * Tests the apply_wallpaper command by calling it directly on the test's thread with a responder,
 * then checking the settings held in memory, the config file's text, the windows built and the
 * events sent to the wall pages. The helpers set up a common start: choice gives a base payload,
 * with_pro gives starting settings to compare against, and build_walls builds the windows and
 * clears events so that later counts cover only the apply. Further tests cover clamping and
 * allow-lists, refusals that leave everything untouched, rebuild versus "wall:set", and applies
 * racing each other and the main thread.
 */
#include "lib/apply.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <latch>
#include <set>
#include <thread>

#include "fixture.h"
#include "lib/menu.h"
#include "lib/settings.h"
#include "lib/wallpapers.h"

namespace veldrake {
namespace {

using testing::CoreApp;
using testing::CoreAppOptions;
using testing::TempHome;

// Result of one call: on success `value` is the parsed response text; on failure it is the error
// text held as a JSON string, which the refusal test searches.
struct Answer {
    bool ok = false;
    shell::Json value;
};

// Runs the command as a runtime worker would, on the test's thread.
Answer run_apply(const CoreApp& core, shell::Json payload) {
    Answer answer;
    bool answered = false;
    // The responder captures locals by reference, so it must run before apply_wallpaper returns;
    // the EXPECT_TRUE below checks that it did.
    apply_wallpaper(shell::Invocation{"apply_wallpaper", std::move(payload), "settings", core.app(),
                                      shell::Responder([&](bool ok, std::string text) {
                                          answer = {ok, ok ? shell::Json::parse(text) : shell::Json(text)};
                                          answered = true;
                                      })});
    EXPECT_TRUE(answered);
    core.drain();
    return answer;
}

// update() overrides or adds members, so choice({{"speed", 12}}) keeps sid "s1mple" and map
// "de_mirage" and sets speed to 12.
shell::Json choice(shell::Json extra = shell::Json::object()) {
    shell::Json payload = {{"sid", "s1mple"}, {"map", "de_mirage"}, {"speed", 2}};
    payload.update(extra);
    return payload;
}

// Starting sid "old" and map "de_nuke" differ from choice(), so a successful apply is visible, and
// a refused one must leave exactly these.
CoreAppOptions with_pro() {
    CoreAppOptions options;
    options.settings.sid = "old";
    options.settings.map = "de_nuke";
    return options;
}

// Builds the wall windows synchronously on the main thread, then clears the events this produced
// so the test sees only the apply's events.
void build_walls(const CoreApp& core) {
    ASSERT_TRUE(core.app().run_on_main_sync([&] { build_wallpapers(core.app()); }));
    core.backend().clear_events();
}

// Every case starts from view "all", hide {"grid"}, fps 45 and paused; each lambda edits only what
// differs from the common expected result. Speed is clamped, so 0 gives 1 and 12 gives 8. A view
// outside its list gives "solo", while a missing or null view keeps "all".
TEST(Apply, ArgumentsAndAllowLists) {
    struct Case {
        const char* name;
        shell::Json extra;
        std::function<void(WallSettings&)> expected;
    } cases[] = {
        {"speed 0", {{"speed", 0}}, [](auto& s) { s.speed = 1; }},
        {"speed 12", {{"speed", 12}}, [](auto& s) { s.speed = 8; }},
        {"speed 8", {{"speed", 8}}, [](auto& s) { s.speed = 8; }},
        {"view ALL", {{"view", "ALL"}}, [](auto& s) { s.view = "solo"; }},
        {"view empty", {{"view", ""}}, [](auto& s) { s.view = "solo"; }},
        {"view missing keeps", shell::Json::object(), [](auto& s) { s.view = "all"; }},
        {"view null keeps", {{"view", nullptr}}, [](auto& s) { s.view = "all"; }},
        {"flags", {{"fire", false}, {"util", false}, {"hud", false}}, [](auto& s) { s.fire = s.util = s.hud = false; }},
        {"hide order and duplicates",
         {{"hide", {"plate", "cloud", "plate", "x", "Grid"}}},
         [](auto& s) {
             // Filtered to its allow-list, deduplicated and sorted:
             // "plate","cloud","plate","x","Grid" gives {"cloud","plate"}. "Grid" is dropped, so
             // matching is case-sensitive.
             s.hide = {"cloud", "plate"};
         }},
        {"hide empty", {{"hide", shell::Json::array()}}, [](auto& s) { s.hide = {}; }},
        {"perf outside its lists",
         {{"perf", {{"fps", 24}, {"quality", "ultra"}, {"battery", "never"}, {"full", false}}}},
         [](auto& s) {
             // fps 24, "ultra" and "never" are outside their lists and fall back to 30, "mid" and
             // "save"; full=false is taken as given.
             s.fps = 30;
             s.quality = "mid";
             s.battery = "save";
             s.full = false;
         }},
        {"perf as an array of four",
         {{"perf", {60, "high", "pause", true}}},
         [](auto& s) {
             // The four array items are read by position as fps, quality, battery and full. No
             // full is set here, so the payload's true must equal the starting value.
             s.fps = 60;
             s.quality = "high";
             s.battery = "pause";
         }},
        {"perf with other members",
         {{"perf", {{"fps", 15}, {"quality", "low"}, {"battery", "same"}, {"full", true}, {"x", 1}}}},
         [](auto& s) {
             // The unknown member "x" is ignored rather than refused.
             s.fps = 15;
             s.quality = "low";
             s.battery = "same";
         }},
        {"perf null keeps", {{"perf", nullptr}}, [](auto&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        CoreAppOptions options = with_pro();
        options.settings.view = "all";
        options.settings.hide = {"grid"};
        options.settings.fps = 45;
        options.settings.paused = true;
        CoreApp core(options);
        Answer answer = run_apply(core, choice(c.extra));
        EXPECT_TRUE(answer.ok) << answer.value;
        EXPECT_TRUE(answer.value.is_null());
        // Expected state is the start plus the chosen sid, map and speed, with paused cleared by
        // every successful apply.
        WallSettings expected = options.settings;
        expected.sid = "s1mple";
        expected.map = "de_mirage";
        expected.speed = 2;
        expected.paused = false;
        c.expected(expected);
        EXPECT_EQ(core.state()->settings_snapshot(), expected);
        // The stored file must be exactly the serialised form of the expected settings.
        EXPECT_EQ(home.read_config(), settings_text(expected));
        EXPECT_EQ(core.state()->pause_item->text(), "Pause wallpaper");  // the user pause is cleared
    }
}

// A refused payload must fail with an error naming each listed part, leave the in-memory settings
// equal to with_pro(), write no config file and send no event.
TEST(Apply, RefusedArgumentsChangeNothing) {
    struct Case {
        const char* name;
        shell::Json payload;
        std::vector<std::string> error_parts;
    } cases[] = {
        {"speed 300", choice({{"speed", 300}}), {"`speed`", "`apply_wallpaper`"}},
        {"speed -1", choice({{"speed", -1}}), {"`speed`"}},
        {"speed 2.5", choice({{"speed", 2.5}}), {"`speed`"}},
        {"speed missing", {{"sid", "a"}, {"map", "b"}}, {"`speed`", "missing"}},
        {"sid missing", {{"map", "b"}, {"speed", 2}}, {"`sid`"}},
        {"sid a number", {{"sid", 1}, {"map", "b"}, {"speed", 2}}, {"`sid`"}},
        {"sid fails before speed", {{"map", "b"}, {"speed", 300}}, {"`sid`"}},
        {"view a number", choice({{"view", 1}}), {"`view`"}},
        {"hide with a number", choice({{"hide", {"grid", 1}}}), {"`hide`"}},
        {"perf without full",
         choice({{"perf", {{"fps", 30}, {"quality", "mid"}, {"battery", "save"}}}}),
         {"`perf`", "missing field `full`"}},
        {"perf of three", choice({{"perf", {30, "mid", "save"}}}), {"`perf`", "Perf"}},
        {"perf a text", choice({{"perf", "fast"}}), {"`perf`", "struct Perf"}},
        {"perf fps 256", choice({{"perf", {256, "mid", "save", true}}}), {"`perf`"}},
        {"autostart a text", choice({{"autostart", "yes"}}), {"`autostart`"}},
        {"not an object", shell::Json::array(), {"`sid`"}},
        {"pro with a space", choice({{"sid", "s1 mple"}}), {"bad choice"}},
        {"map with ..", choice({{"map", "de..x"}}), {"bad choice"}},
        {"map with a slash and ..", choice({{"map", "../../x"}}), {"bad choice"}},
        {"empty pro", choice({{"sid", ""}}), {}},  // "p//x.json" is a valid data path
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        CoreApp core(with_pro());
        Answer answer = run_apply(core, c.payload);
        // Cases with no error parts are expected to succeed, so the checks below are skipped for
        // them.
        if (c.error_parts.empty()) {
            EXPECT_TRUE(answer.ok);
            continue;
        }
        ASSERT_FALSE(answer.ok);
        ASSERT_TRUE(answer.value.is_string());
        for (const auto& part : c.error_parts)
            EXPECT_NE(answer.value.get<std::string>().find(part), std::string::npos) << answer.value;
        EXPECT_EQ(core.state()->settings_snapshot(), with_pro().settings);
        EXPECT_FALSE(std::filesystem::exists(home.config_file()));
        EXPECT_TRUE(core.backend().events().empty());
    }
}

// With two monitors, the first apply builds wall-0 and wall-1 next to the settings window, giving
// three windows. The choice travels in the init script, not as "wall:set".
TEST(Apply, FirstApplyBuildsThenSameQualitySendsWallSet) {
    TempHome home;
    CoreAppOptions options;
    options.monitors = {{0, 0, 1920, 1080, 1.0}, {1920, 0, 1920, 1080, 1.0}};
    CoreApp core(options);
    ASSERT_TRUE(core.app().build_window({.label = "settings"}));

    ASSERT_TRUE(run_apply(core, choice()).ok);
    auto windows = core.backend().windows();
    EXPECT_EQ(windows.size(), 3u);
    EXPECT_TRUE(core.events("wall:set").empty());
    EXPECT_NE(windows.at("wall-0").spec.init_scripts.at(0).find(R"("p":"s1mple")"), std::string::npos);
    core.backend().clear_events();

    shell::Json second = choice({{"speed", 12},
                                 {"view", "all"},
                                 {"hide", {"spin", "grid"}},
                                 {"perf", {{"fps", 60}, {"quality", "mid"}, {"battery", "pause"}, {"full", false}}}});
    // Same quality as the built windows, so the choice goes out as one "wall:set": speed 12 is
    // clamped to 8, hide is sent sorted as "x", perf is sent as "q", and "wall:pause" false
    // follows.
    ASSERT_TRUE(run_apply(core, second).ok);
    auto after = core.backend().windows();
    EXPECT_EQ(after.at("wall-0").serial, windows.at("wall-0").serial);  // not rebuilt
    auto events = core.backend().events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "wall:set");
    EXPECT_EQ(
        events[0].payload,
        R"({"fire":true,"hud":true,"map":"de_mirage","q":{"battery":"pause","fps":60,"full":false,"quality":"mid"},)"
        R"("sid":"s1mple","speed":8,"util":true,"view":"all","x":["grid","spin"]})");
    EXPECT_EQ(events[1].name, "wall:pause");
    EXPECT_EQ(events[1].payload, "false");
}

// A higher serial means wall-0 was rebuilt. "ultra" falls back to "mid", the current quality, so
// it does not rebuild, and null perf keeps the quality. A rebuild sends no "wall:set", but
// "wall:pause" is sent either way.
TEST(Apply, QualityChangeRebuilds) {
    struct Case {
        shell::Json perf;
        bool rebuild;
    } cases[] = {
        {{{"fps", 30}, {"quality", "high"}, {"battery", "save"}, {"full", true}}, true},
        {{{"fps", 30}, {"quality", "ultra"}, {"battery", "save"}, {"full", true}}, false},  // "mid" again
        {nullptr, false},
    };
    for (const auto& c : cases) {
        TempHome home;
        CoreApp core(with_pro());
        build_walls(core);
        int serial = core.backend().windows().at("wall-0").serial;
        ASSERT_TRUE(run_apply(core, choice({{"perf", c.perf}})).ok);
        EXPECT_EQ(core.backend().windows().at("wall-0").serial > serial, c.rebuild) << c.perf;
        EXPECT_EQ(core.events("wall:set").size(), c.rebuild ? 0u : 1u);
        EXPECT_EQ(core.events("wall:pause").size(), 1u);
    }
}

TEST(Apply, ConcurrentAppliesEachSendTheirOwnChoice) {
    TempHome home;
    CoreApp core(with_pro());
    build_walls(core);
    shell::Json a = choice({{"sid", "a"}, {"speed", 3}, {"view", "all"}, {"hide", {"grid"}}, {"fire", true}});
    shell::Json b =
        choice({{"sid", "b"}, {"speed", 5}, {"view", "solo"}, {"hide", shell::Json::array()}, {"fire", false}});
    // Twenty rounds of two applies at once; each "wall:set" payload must be one of the two choices
    // whole, checked through its sid, speed and view.
    for (int round = 0; round < 20; ++round) {
        std::thread other([&] { run_apply(core, b); });
        run_apply(core, a);
        other.join();
    }
    std::set<std::string> payloads;
    for (const auto& event : core.events("wall:set")) payloads.insert(event.payload);
    EXPECT_EQ(payloads.size(), 2u);  // every payload is one whole choice, never a mix
    for (const auto& payload : payloads) {
        auto sent = shell::Json::parse(payload);
        bool is_a = sent["sid"] == "a";
        EXPECT_EQ(sent["speed"], is_a ? 3 : 5);
        EXPECT_EQ(sent["view"], is_a ? "all" : "solo");
    }
    // Whatever order the applies ran in, the file must match the settings held in memory.
    EXPECT_EQ(home.read_config(), settings_text(core.state()->settings_snapshot()));
}

// Sixty applies at once, each also switching the login item as the picker does, while the main thread
// keeps taking the settings lock for the menu's pause: nothing deadlocks, and the last "wall:set" the
// pages receive is the choice in the file.
TEST(Apply, ConcurrentAppliesEndOnTheStoredChoice) {
    constexpr int kRounds = 3;
    constexpr int kApplies = 60;
    TempHome home;
    CoreAppOptions options = with_pro();
    options.plugins = testing::desktop_plugins();
    CoreApp core(options);
    build_walls(core);
    std::atomic<bool> applying = true;
    std::promise<void> toggling_stopped;
    // Reposts itself to the main thread until `applying` goes false, then fulfils the promise, so
    // the test can wait for the last run before reading the file.
    std::function<void()> pause_toggle = [&] {
        if (!applying) return toggling_stopped.set_value();
        on_menu_event(core.app(), core.state()->autostart_item, "pause");
        (void)core.app().run_on_main(pause_toggle);
    };
    ASSERT_TRUE(core.app().run_on_main(pause_toggle));
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        core.backend().clear_events();
        // The latch releases all sixty threads together so their applies overlap as much as
        // possible.
        std::latch start(kApplies);
        std::vector<std::thread> threads;
        for (int i = 0; i < kApplies; ++i)
            threads.emplace_back([&, i] {
                shell::Json payload = choice({{"sid", "p" + std::to_string(i)},
                                              {"speed", 1 + i % 8},
                                              {"view", i % 2 ? "all" : "solo"},
                                              {"hide", i % 3 ? shell::Json::array() : shell::Json{"grid"}},
                                              {"autostart", i % 2 == 0}});
                start.arrive_and_wait();
                EXPECT_TRUE(run_apply(core, payload).ok);
            });
        for (auto& thread : threads) thread.join();

        WallSettings stored = core.state()->settings_snapshot();
        auto sets = core.events("wall:set");
        // Each apply sends exactly one "wall:set"; the last one received must carry the stored
        // sid, speed, view and hide.
        ASSERT_EQ(sets.size(), std::size_t(kApplies));
        auto last = shell::Json::parse(sets.back().payload);
        EXPECT_EQ(last["sid"], stored.sid.value());
        EXPECT_EQ(last["speed"], stored.speed);
        EXPECT_EQ(last["view"], stored.view);
        EXPECT_EQ(last["x"], stored.hide);
    }
    applying = false;
    toggling_stopped.get_future().wait();
    EXPECT_EQ(home.read_config(), settings_text(core.state()->settings_snapshot()));
}

// Blocks until `ready` holds, looking again whenever a file in `folder` is written or renamed. False
// when nothing changes for a minute (a safety net against a hang, not a measure).
bool wait_for_files(const std::filesystem::path& folder, const std::function<bool()>& ready) {
    // Watches for files closed after writing or renamed into the folder, which covers writes made
    // by renaming a temporary file.
    int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0 || ::inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) return false;
    bool holds;
    // `ready` is checked before each wait. The watch is added first, so a write after that point
    // still wakes the poll.
    while (!(holds = ready())) {
        pollfd changed{fd, POLLIN, 0};
        // Gives up after 60000 ms with no event, or on a poll error.
        if (::poll(&changed, 1, 60000) != 1) break;
        // Reading the events empties the queue so the next poll blocks again; their contents are
        // not needed.
        char events[4096];
        (void)::read(fd, events, sizeof events);
    }
    ::close(fd);
    return holds;
}

// The first apply is held up after storing its choice, while it switches the login item; a second
// apply runs to its end meanwhile. The pages end on the second choice, the one in the file.
TEST(Apply, AnApplyHeldUpAfterStoringDoesNotOverrideALaterOne) {
    TempHome home;
    CoreAppOptions options = with_pro();
    options.plugins = testing::desktop_plugins();
    CoreApp core(options);
    build_walls(core);
    std::filesystem::create_directories(home.config_file().parent_path());
    auto stored_sid = [&] { return parse_settings(home.read_config()).value_or(default_settings()).sid; };

    // Holding the login item's lock stops the first apply at that step, after it has stored its
    // choice.
    std::unique_lock hold_login_item(core.state()->autostart_item_mu);
    std::thread first([&] { EXPECT_TRUE(run_apply(core, choice({{"sid", "first"}, {"autostart", true}})).ok); });
    // Waits until the file holds "first", proving the first apply stored its choice before the
    // second one starts.
    bool stored = wait_for_files(home.config_file().parent_path(), [&] { return stored_sid() == "first"; });
    // The second apply runs only once the first has stored, so it is the later of the two.
    bool second_ok = stored && run_apply(core, choice({{"sid", "second"}})).ok;
    // Releasing the lock lets the first apply finish; it must not then overwrite the pages or the
    // file with "first".
    hold_login_item.unlock();
    first.join();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(second_ok);

    EXPECT_EQ(core.state()->settings_snapshot().sid, "second");
    EXPECT_EQ(stored_sid(), "second");
    auto sets = core.events("wall:set");
    // Both applies sent a "wall:set", and the pages receive "second" last.
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(shell::Json::parse(sets.back().payload)["sid"], "second");
}

// A blocked autostart folder makes the request fail, so the menu item stays unchecked even though
// autostart was requested.
TEST(Apply, LoginItemFollowsTheSystemsAnswer) {
    struct Case {
        bool blocked;
        bool requested;
        bool checked;
    } cases[] = {{false, true, true}, {true, true, false}, {false, false, false}};
    for (const auto& c : cases) {
        TempHome home;
        if (c.blocked) testing::block_autostart_folder(home);
        CoreAppOptions options = with_pro();
        options.plugins = testing::desktop_plugins();
        CoreApp core(options);
        ASSERT_TRUE(run_apply(core, choice({{"autostart", c.requested}})).ok);
        EXPECT_EQ(core.state()->autostart_item->is_checked(), c.checked);
    }
}

}  // namespace
}  // namespace veldrake
