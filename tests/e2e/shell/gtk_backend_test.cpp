/*
 * These tests all drive the one shared desktop application. Each builds windows from the test page
 * under labels of its own, waits for the reports those pages send back through
 * Desktop::wait_report, and checks their data. Each then destroys its windows so the labels are
 * free for later tests. Reports pile up over the whole run, so a test that expects a second report
 * of a kind it has seen before passes the report_count taken before its action as `since`. Checks
 * on what the X server sees go through xdotool and xprop via e2e::capture and are polled with
 * e2e::eventually.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "e2e/shell/desktop.h"

using e2e::desktop;
using shell::Json;

namespace {

// A polynomial hash in 32-bit unsigned arithmetic that wraps modulo 2^32; for example, "ab" gives
// 97 * 31 + 98 = 3105. The 2 MB case below expects exactly this value, so the page's report must
// use the same formula.
std::uint32_t hash(const std::string& text) {
    std::uint32_t h = 0;
    for (unsigned char c : text) h = h * 31 + c;
    return h;
}

// Asks the application for its current labels on each call, so it reflects destroys made a moment
// ago.
bool has_label(const shell::App& app, const std::string& label) {
    auto labels = app.window_labels();
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

TEST(GtkBackend, PageSeesItsStartScriptAndTheBridgeBeforeItsOwnScripts) {
    auto app = desktop().app();
    ASSERT_TRUE(app.build_window(desktop().page_window("page-start", "Start Page")));
    // With `since` left at 0 this returns the first "start" report of this label in the whole run,
    // which is why each test uses a label of its own.
    auto start = desktop().wait_report("page-start", "start");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->data["init"], (Json{{"label", "page-start"}, {"afterCore", true}}));
    // The list is compared as an ordered array, so the parts must come in exactly this order.
    EXPECT_EQ(start->data["parts"], (Json{"autostart", "core", "event", "opener", "updater"}));
    (void)app.destroy("page-start");
}

TEST(GtkBackend, CommandsAnswerResultsErrorsAndRefusals) {
    auto app = desktop().app();
    ASSERT_TRUE(app.build_window(desktop().page_window("page-calls", "Calls Page")));
    auto calls = desktop().wait_report("page-calls", "calls");
    ASSERT_TRUE(calls);
    const Json& r = calls->data;
    // Asserting the size first keeps the r[0] to r[8] lookups below inside the array, and dump()
    // shows the whole report if they are not.
    ASSERT_EQ(r.size(), 9u) << r.dump();
    struct Case {
        const char* what;
        Json got;
        Json want;
    } cases[] = {
        {"result", r[0], {{"ok", true}, {"value", {{"a", {1, "ü"}}}}}},
        {"error text", r[1], {{"ok", false}, {"error", "it failed: because"}}},
        {"window close", r[2], {{"ok", false}, {"error", "Command plugin:window|close not allowed by ACL"}}},
        {"answer from a worker", r[3], {{"ok", true}, {"value", 7}}},
        {"login item part", r[4], {{"ok", false}, {"error", "Command plugin:autostart|is_enabled not allowed by ACL"}}},
        {"opener part", r[5], {{"ok", false}, {"error", "Command plugin:opener|open_url not allowed by ACL"}}},
        {"updater part", r[6], {{"ok", false}, {"error", "Command plugin:updater|check not allowed by ACL"}}},
        {"2 MB answer",
         r[7],
         {{"ok", true},
          {"value", {{"length", e2e::Desktop::big_text().size()}, {"hash", hash(e2e::Desktop::big_text())}}}}},
        {"file fetched from the scheme", r[8], {{"ok", true}, {"value", {{"served", "by the scheme"}}}}},
    };
    // Each mismatch is reported under the case's name, so one bad answer does not hide the others.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    (void)app.destroy("page-calls");
}

// An answer over a megabyte reaches the page as a body fetched once from the scheme, by the window
// that asked for it alone; a page that never fetches holds at most eight.
TEST(GtkBackend, BigAnswersAreBodiesForTheAskingWindowOnly) {
    auto app = desktop().app();
    ASSERT_TRUE(app.build_window(desktop().page_window("page-body", "Body Page")));
    auto held = desktop().wait_report("page-body", "held");
    // The report's data is indexed up to [8] below, so it must name all nine bodies.
    ASSERT_TRUE(held) << "nine answers named their bodies";
    ASSERT_TRUE(desktop().wait_report("page-body", "body-ready"));

    auto thief = desktop().page_window("page-thief", "Thief Page");
    // The ninth body's name is written into the thief page as a JSON literal via dump(), so the
    // script receives the same value the owning page holds.
    thief.init_scripts.push_back("window.STEAL = " + held->data[8].dump() + ";");
    ASSERT_TRUE(app.build_window(thief));
    auto stolen = desktop().wait_report("page-thief", "steal");
    ASSERT_TRUE(stolen);
    EXPECT_EQ(stolen->data, "refused") << "another window's page cannot fetch the body";

    // Only after this event does page-body fetch its bodies, so all nine were pending at once
    // before it.
    ASSERT_TRUE(app.emit("test:go", Json::object()));
    auto bodies = desktop().wait_report("page-body", "bodies");
    ASSERT_TRUE(bodies);
    // The first slot is the page's text for the oldest body, which was dropped; 1 to 8 stand for
    // the remaining bodies, which arrived.
    Json want = {"the answer was lost on its way", 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(bodies->data["seen"], want) << "the oldest of nine unfetched bodies is dropped, the rest arrive whole";
    EXPECT_EQ(bodies->data["again"], "refused") << "a body goes once";
    (void)app.destroy("page-body");
    (void)app.destroy("page-thief");
}

TEST(GtkBackend, PagesOfAnotherOriginCannotCall) {
    auto app = desktop().app();
    ASSERT_TRUE(app.build_window(desktop().page_window("page-foreign", "Foreign Page")));
    auto done = desktop().wait_report("page-foreign", "foreign-done");
    ASSERT_TRUE(done) << "the framed page finished its attempt";
    // A zero deadline only looks at reports already recorded, so this checks that no "foreign"
    // report came in before "foreign-done".
    EXPECT_FALSE(desktop().wait_report("page-foreign", "foreign", 0, std::chrono::seconds(0)));
    (void)app.destroy("page-foreign");
}

TEST(GtkBackend, EventsReachListeningPagesAndUngrantedWindowsCannotListen) {
    auto app = desktop().app();
    ASSERT_TRUE(app.build_window(desktop().page_window("page-events", "Events Page")));
    ASSERT_TRUE(app.build_window(desktop().page_window("other", "Other Page")));
    ASSERT_TRUE(desktop().wait_report("page-events", "listening"));
    auto refused = desktop().wait_report("other", "listen-refused");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->data["error"], "Command plugin:event|listen not allowed by ACL");

    // Taken after both windows have settled, so the "event" report searched for can only be one
    // that follows this emit.
    std::size_t before = desktop().report_count();
    // The text mixes non-ASCII, U+2028 and "</script>", characters that page script source can
    // mishandle; the report must equal the payload exactly.
    Json payload = {{"n", 1}, {"text", "ü \u2028 </script>"}, {"list", {true, nullptr}}};
    ASSERT_TRUE(app.emit("test:ping", payload));
    auto event = desktop().wait_report("page-events", "event", before);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->data, payload);
    (void)app.destroy("page-events");
    (void)app.destroy("other");
}

TEST(GtkBackend, DestroyFreesTheLabelAtOnce) {
    auto app = desktop().app();
    ASSERT_TRUE(app.build_window(desktop().page_window("page-again", "Again Page")));
    ASSERT_TRUE(desktop().wait_report("page-again", "start"));
    std::size_t before = desktop().report_count();
    // On the main thread the destroy, the label check and the rebuild run back to back, so the
    // label must already be free with no turn of the event loop in between.
    ASSERT_TRUE(app.run_on_main_sync([&] {
        ASSERT_TRUE(app.destroy("page-again"));
        EXPECT_FALSE(has_label(app, "page-again"));
        EXPECT_TRUE(app.build_window(desktop().page_window("page-again", "Again Page")));
    }));
    // `before` makes this wait for the rebuilt window's page and not the "start" report already
    // seen.
    EXPECT_TRUE(desktop().wait_report("page-again", "start", before)) << "the rebuilt window loads its page";
    EXPECT_FALSE(app.build_window(desktop().page_window("page-again", "Again Page"))) << "label in use";
    EXPECT_FALSE(app.destroy("no-such-window"));
    ASSERT_TRUE(app.destroy("page-again"));
}

TEST(GtkBackend, ClosingTheLastWindowRaisesAnExitRequest) {
    auto app = desktop().app();
    // Leftover windows from earlier tests would keep "the last window" from ever closing.
    for (const auto& label : app.window_labels()) (void)app.destroy(label);
    ASSERT_TRUE(app.build_window(desktop().page_window("page-a", "Close A")));
    ASSERT_TRUE(app.build_window(desktop().page_window("page-b", "Close B")));
    // The count is cumulative over the run, so only its change is checked.
    int before = desktop().exit_requests_without_code();

    e2e::close_as_user(e2e::x_window_id("Close A"));
    // The close travels through the window manager, so the label goes away only later.
    ASSERT_TRUE(e2e::eventually([&] { return !has_label(app, "page-a"); }));
    EXPECT_EQ(desktop().exit_requests_without_code(), before) << "another window is still open";

    e2e::close_as_user(e2e::x_window_id("Close B"));
    ASSERT_TRUE(e2e::eventually([&] { return desktop().exit_requests_without_code() == before + 1; }));
    EXPECT_TRUE(app.window_labels().empty());
    // The request was prevented: the application still builds windows.
    ASSERT_TRUE(app.build_window(desktop().page_window("page-a", "Close A")));
    EXPECT_TRUE(app.destroy("page-a"));
    EXPECT_EQ(desktop().exit_requests_without_code(), before + 1) << "destroying by the program raises none";
}

TEST(GtkBackend, WindowSettingsReachTheXServer) {
    auto app = desktop().app();
    shell::WindowSpec spec = desktop().page_window("page-spec", "Spec Window");
    spec.position = std::pair{120.0, 70.0};
    spec.inner_size = {640, 400};
    spec.min_inner_size = std::pair{300.0, 200.0};
    spec.decorations = false;
    spec.focused = false;
    ASSERT_TRUE(app.build_window(spec));
    std::string id = e2e::x_window_id("Spec Window");
    ASSERT_FALSE(id.empty());
    std::string geometry;
    EXPECT_TRUE(e2e::eventually([&] {
        // The window manager may place and size the window after build_window returns, so the
        // geometry is polled.
        geometry = e2e::capture("xdotool getwindowgeometry " + id);
        return geometry.find("Position: 120,70") != std::string::npos &&
               geometry.find("Geometry: 640x400") != std::string::npos;
    })) << geometry;
    std::string props = e2e::capture("xprop -id " + id + " WM_NORMAL_HINTS WM_HINTS _NET_WM_NAME");
    EXPECT_NE(props.find("minimum size: 300 by 200"), std::string::npos) << props;
    EXPECT_NE(props.find("accepts input or input focus: False"), std::string::npos) << props;
    EXPECT_NE(props.find("\"Spec Window\""), std::string::npos) << props;
    (void)app.destroy("page-spec");

    shell::WindowSpec hidden = desktop().page_window("page-hidden", "Hidden Window");
    hidden.visible = false;
    ASSERT_TRUE(app.build_window(hidden));
    // Anchored with ^ and $ and limited to visible windows, this search finds nothing while the
    // window is hidden.
    EXPECT_TRUE(e2e::capture("xdotool search --onlyvisible --name '^Hidden Window$'").empty());
    ASSERT_TRUE(app.show("page-hidden"));
    EXPECT_FALSE(e2e::x_window_id("Hidden Window").empty());
    EXPECT_TRUE(e2e::eventually(
        [&] { return !e2e::capture("xdotool search --onlyvisible --name '^Hidden Window$'").empty(); }));
    (void)app.destroy("page-hidden");
}

// Run once as is and once with GDK_SCALE=2: the 1920 x 1080 screen is the same in physical pixels.
TEST(GtkBackend, DisplaysAreListedInPhysicalPixels) {
    // The expected scale factor comes from GDK_SCALE when it is set, and 1.0 otherwise.
    const char* scale = std::getenv("GDK_SCALE");
    double factor = scale ? std::atof(scale) : 1.0;
    auto monitors = desktop().app().monitors();
    ASSERT_TRUE(monitors);
    ASSERT_EQ(monitors->size(), 1u);
    // Position and size stay 1920 x 1080 under either scale; only the factor field follows
    // GDK_SCALE.
    EXPECT_EQ(monitors->front(), (shell::Monitor{0, 0, 1920, 1080, factor}));
}

}  // namespace
