/*
 * Checks when the wallpaper counts as paused and how sync_pause reports it. effective_pause is
 * tested as a table over the stored settings, the power source and the fullscreen flag. sync_pause
 * is tested through a CoreApp, whose headless backend records each "wall:pause" event with its
 * payload and target windows. The last test orders a click on the main thread against a sync
 * started from another thread, watching that thread's state in /proc to know it is waiting.
 */
#include "lib/pause.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "fixture.h"

namespace veldrake {
namespace {

using testing::CoreApp;
using testing::CoreAppOptions;

// The table shows the rule: a user's pause always wins; battery "pause" pauses only on battery and
// only as that exact lower-case text; full with a fullscreen window pauses, but fullscreen alone
// does not when full is false.
TEST(PauseRule, Table) {
    struct Case {
        bool paused;
        const char* battery;
        bool on_battery;
        bool full;
        bool fullscreen;
        bool expected;
    } cases[] = {
        {true, "same", false, true, false, true},   {true, "save", true, true, false, true},
        {false, "pause", true, true, false, true},  {false, "pause", false, true, false, false},
        {false, "save", true, true, false, false},  {false, "same", true, true, false, false},
        {false, "Pause", true, true, false, false}, {false, "pause ", true, true, false, false},
        {false, "", true, true, false, false},      {false, "same", false, true, true, true},
        {false, "same", false, false, true, false},
    };
    for (const auto& c : cases) {
        WallSettings s = default_settings();
        s.paused = c.paused;
        s.battery = c.battery;
        s.full = c.full;
        // The power source is given to AppState at construction, while fullscreen is set on the
        // state afterwards.
        AppState state(s, c.on_battery);
        state.fullscreen = c.fullscreen;
        EXPECT_EQ(effective_pause(state), c.expected)
            << c.paused << " " << c.battery << " " << c.on_battery << " " << c.full << " " << c.fullscreen;
    }
}

// The event carries the effective pause, but the item text follows only the user's choice: with
// paused false, battery "pause" and on battery, the event says "true" while the item still offers
// to pause.
TEST(SyncPause, EventFollowsTheRuleAndTheItemTheUsersPause) {
    struct Case {
        const char* lang;
        bool paused;
        const char* battery;
        bool on_battery;
        const char* event;
        const char* item;
    } cases[] = {
        {"en", true, "save", false, "true", "Resume wallpaper"},
        {"en", false, "pause", true, "true", "Pause wallpaper"},
        {"en", false, "save", true, "false", "Pause wallpaper"},
        {"en", false, "same", true, "false", "Pause wallpaper"},
        {"zh-cn", true, "save", false, "true", "继续播放"},
        {"zh-cn", false, "save", false, "false", "暂停壁纸"},
        {"zh-tw", true, "save", false, "true", "繼續播放"},
        {"zh-tw", false, "pause", true, "true", "暫停桌布"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.battery);
        testing::TempHome home;
        CoreAppOptions options;
        options.settings.lang = c.lang;
        options.settings.paused = c.paused;
        options.settings.battery = c.battery;
        options.battery = c.on_battery;
        CoreApp core(options);
        // Both windows exist before the sync, so the event is expected at each, in the order
        // settings, wall-0.
        ASSERT_TRUE(core.app().build_window({.label = "settings"}));
        ASSERT_TRUE(core.app().build_window({.label = "wall-0"}));
        sync_pause(core.app());  // from a thread other than the main thread
        auto events = core.events("wall:pause");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].payload, c.event);
        EXPECT_EQ(events[0].windows, (std::vector<std::string>{"settings", "wall-0"}));
        EXPECT_EQ(core.state()->pause_item->text(), c.item);
    }
}

TEST(SyncPause, WithoutAPauseItemStillSendsTheEvent) {
    testing::TempHome home;
    CoreAppOptions options;
    // Without menu items the state has no pause item to update, but the event must still go out.
    options.with_menu = false;
    CoreApp core(options);
    (void)core.app().run_on_main_sync([&] { sync_pause(core.app()); });  // on the main thread
    sync_pause(core.app());
    auto events = core.events("wall:pause");
    ASSERT_EQ(events.size(), 2u);  // sent on every call, also unchanged
    // Default settings are not paused and the default power source is mains, so the second payload
    // is "false".
    EXPECT_EQ(events[1].payload, "false");
}

// The scheduling state of one of this process's threads ('R', 'S', ...), or 0 when unknown.
char thread_state(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state letter follows the command name in parentheses; searching from the right copes
    // with a name that itself contains ')', and the letter sits two characters on, past the space.
    auto end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : 0;
}

// A sync from another thread that waits for the main thread while the user pauses there must not
// bring the older state to the pages after the newer one.
TEST(SyncPause, ASyncFromAnotherThreadShowsTheStateWhenItReachesTheMainThread) {
    testing::TempHome home;
    CoreApp core;
    shell::App app = core.app();
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    // The main thread is busy until the gate opens; then the user's click is handled there.
    (void)app.run_on_main([app, gate] {
        gate.wait();
        auto state = app.state<AppState>();
        {
            std::lock_guard lock(state->settings_mu);
            state->settings.paused = true;
        }
        sync_pause(app);
    });
    // Atomic because the test thread polls it while the watcher thread writes it.
    std::atomic<pid_t> tid{0};
    std::thread watcher([&] {
        // The kernel thread id names the thread's folder under /proc/self/task.
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        sync_pause(app);
    });
    // The watcher's sync is waiting for the main thread.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits, up to 30 seconds, for the watcher to be seen sleeping, taken as its sync waiting for
    // the busy main thread.
    while ((tid == 0 || thread_state(tid) != 'S') && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Only now does the click run; the watcher's sync, queued behind it, must read the state after
    // the click.
    open.set_value();
    watcher.join();
    // Lets every task queued on the main thread finish before the events are read.
    core.drain();
    auto events = core.events("wall:pause");
    ASSERT_EQ(events.size(), 2u);
    // The later event must carry the click's paused state, not the older state the watcher began
    // with.
    EXPECT_EQ(events[1].payload, "true");
    EXPECT_EQ(core.state()->pause_item->text(), "Resume wallpaper");
}

}  // namespace
}  // namespace veldrake
