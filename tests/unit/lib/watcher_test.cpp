#include "lib/watcher.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "lib/wallpapers.h"

namespace veldrake {
namespace {

using testing::CoreApp;
using testing::CoreAppOptions;

const std::vector<shell::Monitor> kTwo = {{0, 0, 1920, 1080, 1.0}, {1920, 0, 1280, 1024, 1.0}};

TEST(Watcher, DisplayDecisions) {
    struct Case {
        const char* name;
        bool with_wallpapers;
        shell::Result<std::vector<shell::Monitor>> now;
        bool rebuild;
    } cases[] = {
        {"same layout", true, kTwo, false},
        {"display added", true, std::vector<shell::Monitor>{kTwo[0], kTwo[1], {3200, 0, 800, 600, 1.0}}, true},
        {"display removed", true, std::vector<shell::Monitor>{kTwo[0]}, true},
        {"display moved", true, std::vector<shell::Monitor>{kTwo[0], {1920, 100, 1280, 1024, 1.0}}, true},
        {"resolution changed", true, std::vector<shell::Monitor>{kTwo[0], {1920, 0, 1024, 768, 1.0}}, true},
        {"same displays reordered", true, std::vector<shell::Monitor>{kTwo[1], kTwo[0]}, true},
        {"scale alone changed", true, std::vector<shell::Monitor>{kTwo[0], {1920, 0, 1280, 1024, 2.0}}, false},
        {"displays unreadable", true, shell::fail("gone"), true},
        {"no wallpaper window", false, std::vector<shell::Monitor>{kTwo[0]}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempHome home;
        CoreAppOptions options;
        options.monitors = kTwo;
        options.settings.sid = "a";
        CoreApp core(options);
        if (c.with_wallpapers) {
            ASSERT_TRUE(core.app().run_on_main_sync([&] { build_wallpapers(core.app()); }));
        }
        ASSERT_TRUE(core.app().build_window({.label = "settings"}));
        int builds = core.backend().builds();
        core.backend().set_monitors(c.now);
        watch_cycle(core.app(), [] { return false; });
        core.drain();
        EXPECT_EQ(core.backend().builds() > builds, c.rebuild && c.now.has_value());
        if (c.rebuild) {
            EXPECT_EQ(core.state()->screens, monitor_rects(core.app()));
            watch_cycle(core.app(), [] { return false; });  // the stored list now matches
            core.drain();
        }
        std::size_t walls = 0;
        for (const auto& label : core.app().window_labels()) walls += is_wallpaper_label(label);
        EXPECT_EQ(walls, c.with_wallpapers && c.now ? c.now->size() : 0u);
        EXPECT_TRUE(core.events("wall:power").empty());
        EXPECT_TRUE(core.events("wall:pause").empty());
    }
}

TEST(Watcher, PowerChangeSendsPowerThenPause) {
    struct Case {
        const char* battery_option;
        bool user_paused;
        bool stored;
        bool now;
        std::vector<std::pair<std::string, std::string>> events;
        const char* item;
    } cases[] = {
        {"save", false, false, false, {}, "Pause wallpaper"},
        {"pause", false, false, true, {{"wall:power", "true"}, {"wall:pause", "true"}}, "Pause wallpaper"},
        {"pause", false, true, false, {{"wall:power", "false"}, {"wall:pause", "false"}}, "Pause wallpaper"},
        {"same", false, false, true, {{"wall:power", "true"}, {"wall:pause", "false"}}, "Pause wallpaper"},
        {"save", true, false, true, {{"wall:power", "true"}, {"wall:pause", "true"}}, "Resume wallpaper"},
        {"pause", false, true, true, {}, "Pause wallpaper"},
    };
    for (const auto& c : cases) {
        testing::TempHome home;
        CoreAppOptions options;
        options.settings.battery = c.battery_option;
        options.settings.paused = c.user_paused;
        options.battery = c.stored;
        CoreApp core(options);
        watch_cycle(core.app(), [&] { return c.now; });
        std::vector<std::pair<std::string, std::string>> seen;
        for (const auto& e : core.backend().events()) seen.emplace_back(e.name, e.payload);
        EXPECT_EQ(seen, c.events) << c.battery_option << " " << c.stored << "→" << c.now;
        EXPECT_EQ(core.state()->battery(), c.now);
        EXPECT_EQ(core.state()->pause_item->text(), c.events.empty() ? "Pause wallpaper" : c.item);
    }
}

TEST(Watcher, LoopSleepsBeforeEachCycle) {
    testing::TempHome home;
    CoreApp core;
    struct Stop {};
    std::vector<std::string> order;
    auto sleep = [&] {
        order.push_back("sleep");
        if (order.size() > 3) throw Stop{};
    };
    auto power = [&] {
        order.push_back("power");
        return false;
    };
    EXPECT_THROW(watch_loop(core.app(), sleep, power), Stop);
    EXPECT_EQ(order, (std::vector<std::string>{"sleep", "power", "sleep", "power", "sleep"}));
}

}  // namespace
}  // namespace veldrake
