#include <dlfcn.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/shell/desktop.h"

extern char** environ;

using e2e::desktop;

// The start a busy machine gives now and then: the indicator library asks for its session bus
// connection and for the panel's watcher at the same time, on worker threads, and a starved thread
// can make the watcher's answer come first. Here that order is forced on the first indicator made
// after `armed` is set: the library's bus connection is handed to it only after its watch of the
// watcher's name has answered. This program exports the two functions below, so the library's
// calls of them come here first (GIO's calls inside itself do not).
namespace late_bus {

std::atomic<bool> armed{false};
std::atomic<bool> forced{false};  // the bus connection came after the watcher's answer

struct Held {
    GAsyncReadyCallback callback;
    gpointer data;
    GObject* source = nullptr;
    GAsyncResult* result = nullptr;  // set once the connection is there
};
struct Watch {
    GBusNameAppearedCallback appeared;
    GBusNameVanishedCallback vanished;
    gpointer data;
    GDestroyNotify free_data;
};
// Main thread only: the library calls, and is called back, there.
bool watching = false;
Watch* watch = nullptr;
bool answered = false;
Held* held = nullptr;

bool from_indicator_library(const void* code) {
    Dl_info info;
    return dladdr(code, &info) != 0 && info.dli_fname && std::strstr(info.dli_fname, "appindicator");
}

void deliver() {
    if (!answered || !held || !held->result) return;
    forced = true;
    held->callback(held->source, held->result, held->data);
    if (held->source) g_object_unref(held->source);
    g_object_unref(held->result);
    delete held;
    held = nullptr;
}

void watcher_answered() {
    answered = true;
    deliver();
}

}  // namespace late_bus

extern "C" guint g_bus_watch_name(GBusType type, const gchar* name, GBusNameWatcherFlags flags,
                                  GBusNameAppearedCallback appeared, GBusNameVanishedCallback vanished, gpointer data,
                                  GDestroyNotify free_data) {
    using Real = guint (*)(GBusType, const gchar*, GBusNameWatcherFlags, GBusNameAppearedCallback,
                           GBusNameVanishedCallback, gpointer, GDestroyNotify);
    static auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "g_bus_watch_name"));
    using namespace late_bus;
    if (!armed || watching || !from_indicator_library(reinterpret_cast<const void*>(appeared)))
        return real(type, name, flags, appeared, vanished, data, free_data);
    watching = true;
    watch = new Watch{appeared, vanished, data, free_data};
    return real(
        type, name, flags,
        [](GDBusConnection* connection, const gchar* name, const gchar* owner, gpointer) {
            if (watch->appeared) watch->appeared(connection, name, owner, watch->data);
            watcher_answered();
        },
        [](GDBusConnection* connection, const gchar* name, gpointer) {
            if (watch->vanished) watch->vanished(connection, name, watch->data);
            watcher_answered();
        },
        nullptr,
        [](gpointer) {
            if (watch->free_data) watch->free_data(watch->data);
            delete watch;
            watch = nullptr;
        });
}

extern "C" void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    using Real = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
    static auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "g_bus_get"));
    using namespace late_bus;
    if (!armed || !watching || held || !from_indicator_library(reinterpret_cast<const void*>(callback)))
        return real(type, cancellable, callback, data);
    armed = false;
    held = new Held{callback, data};
    real(
        type, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer) {
            held->source = source ? G_OBJECT(g_object_ref(source)) : nullptr;
            held->result = G_ASYNC_RESULT(g_object_ref(result));
            deliver();
        },
        nullptr);
}

namespace {

const std::string kSupport = std::string(VELDRAKE_SOURCE_DIR) + "/tests/support/";
const std::string kPython = "/usr/bin/python3 ";

// The panel side: a StatusNotifierWatcher on the session bus, running until the test ends.
class Watcher {
public:
    Watcher() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string script = kSupport + "tray_watcher.py";
        char* argv[] = {const_cast<char*>("/usr/bin/python3"), script.data(), nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string line;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(fds[0]);
        ready_ = line == "ready";
    }
    ~Watcher() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The menu as a panel reads it: one "label\ttoggle-state" row per item.
std::string layout() {
    std::string rows;
    std::istringstream in(e2e::capture(kPython + kSupport + "tray_client.py layout 2>/dev/null"));
    for (std::string line; std::getline(in, line);) rows += line.substr(line.find('\t') + 1) + "\n";
    return rows;
}

void click(const std::string& label) { e2e::capture(kPython + kSupport + "tray_client.py click '" + label + "'"); }

// A template image: only its alpha counts. An opaque disc of radius 8 inside a half-transparent ring
// out to radius 16, on a clear ground.
shell::Image template_icon() {
    shell::Image icon;
    icon.width = icon.height = 44;
    for (int y = 0; y < 44; ++y) {
        for (int x = 0; x < 44; ++x) {
            double r = std::hypot(x + 0.5 - 22, y + 0.5 - 22);
            std::uint8_t alpha = r <= 8 ? 255 : r <= 16 ? 128 : 0;
            icon.rgba.insert(icon.rgba.end(), {0, 0, 0, alpha});
        }
    }
    return icon;
}

// Pixels with no alpha carry no colour: written as 0,0,0,0 whatever their colour channels hold.
std::string normalise_transparent(const std::string& rows) {
    std::istringstream in(rows);
    std::string out;
    for (std::string line; std::getline(in, line);) out += (line.ends_with(",0") ? "0,0,0,0" : line) + "\n";
    return out;
}

struct Clicks {
    std::mutex mu;
    std::vector<std::string> ids;
    std::vector<std::string> get() {
        std::lock_guard lock(mu);
        return ids;
    }
};

TEST(Tray, MenuIsExportedClickedAndUpdated) {
    Watcher watcher;
    ASSERT_TRUE(watcher.ready());
    auto app = desktop().app();
    auto clicks = std::make_shared<Clicks>();

    // Icon folders left behind: one by a process that is gone (killed, so it could not remove it), one by
    // a process that still runs.
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string prefix = runtime + "/app.veldrake.desktop-tray-";
    pid_t gone = 0;
    char* no_args[] = {const_cast<char*>("/bin/true"), nullptr};
    ASSERT_EQ(posix_spawn(&gone, no_args[0], nullptr, nullptr, no_args, environ), 0);
    ::waitpid(gone, nullptr, 0);
    const std::string stale = prefix + std::to_string(gone), alive = prefix + std::to_string(::getppid());
    for (const auto& dir : {stale, alive}) {
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/tray-main-symbolic.svg") << "<svg/>";
    }

    auto pick = std::make_shared<shell::MenuItem>("pick", "Choose pro and map", false, false);
    auto pause = std::make_shared<shell::MenuItem>("pause", "Pause", false, false);
    auto autostart = std::make_shared<shell::MenuItem>("autostart", "Start at login", true, false);
    auto quit = std::make_shared<shell::MenuItem>("quit", "Quit", false, false);
    shell::TraySpec spec;
    spec.id = "main";
    spec.tooltip = "VELDRAKE";
    spec.icon = template_icon();
    spec.icon_as_template = true;
    spec.menu.entries = {pick, pause, shell::Separator{}, autostart, shell::Separator{}, quit};
    spec.on_menu_event = [clicks](const shell::App& app, const std::string& id) {
        EXPECT_TRUE(app.on_main_thread());
        std::lock_guard lock(clicks->mu);
        clicks->ids.push_back(id);
    };
    // Started in the order of a busy machine: the icon must still reach the panel.
    late_bus::armed = true;
    ASSERT_TRUE(app.create_tray(spec));
    late_bus::armed = false;
    EXPECT_FALSE(app.create_tray(spec)) << "one status icon";
    EXPECT_FALSE(std::filesystem::exists(stale)) << "the folder of a process that is gone is removed";
    EXPECT_TRUE(std::filesystem::exists(alive + "/tray-main-symbolic.svg")) << "a running process keeps its folder";
    std::filesystem::remove_all(alive);

    std::string rows;
    ASSERT_TRUE(e2e::eventually([&] {
        rows = layout();
        return rows == "Choose pro and map\t-1\nPause\t-1\nStart at login\t0\nQuit\t-1\n";
    })) << rows;
    EXPECT_TRUE(late_bus::forced) << "the indicator had its bus connection before the watcher's answer";
    EXPECT_EQ(e2e::capture(kPython + kSupport + "tray_client.py items"), "1\n") << "the panel sees one icon";

    const std::string item_script = kPython + VELDRAKE_SOURCE_DIR "/tests/e2e/shell/tray_item.py";
    std::istringstream item(e2e::capture(item_script));
    std::string id, title, theme_path, icon_name, pixmaps;
    std::getline(item, id);
    std::getline(item, title);
    std::getline(item, theme_path);
    std::getline(item, icon_name);
    std::getline(item, pixmaps);
    EXPECT_EQ(id, "main");
    EXPECT_EQ(title, "VELDRAKE");
    // A template image reaches the panel as a symbolic icon by name, never as fixed-colour pixels.
    EXPECT_TRUE(icon_name.ends_with("-symbolic")) << icon_name;
    EXPECT_EQ(pixmaps, "0");
    std::ifstream svg(theme_path + "/" + icon_name + ".svg");
    std::string text((std::istreambuf_iterator<char>(svg)), {});
    EXPECT_NE(text.find("fill=\"currentColor\""), std::string::npos) << text.substr(0, 400);
    EXPECT_EQ(text.find("fill=\"#"), std::string::npos) << "no colour of its own";

    // Drawn as a GTK panel draws it, in the panel's text colour: light on a dark panel, dark on a light
    // one, with the image's alpha kept (centre opaque, ring half, corner clear).
    struct Panel {
        const char* colour;
        std::string want;
    } panels[] = {{"#ffffff", "symbolic\n255,255,255,255\n255,255,255,128\n0,0,0,0\n"},
                  {"#202020", "symbolic\n32,32,32,255\n32,32,32,128\n0,0,0,0\n"}};
    for (const auto& panel : panels) {
        std::string drawn = e2e::capture(item_script + " render '" + panel.colour + "' 22,22 22,8 0,0 2>/dev/null");
        EXPECT_EQ(normalise_transparent(drawn), panel.want) << panel.colour;
    }

    click("Pause");
    ASSERT_TRUE(e2e::eventually([&] { return clicks->get() == std::vector<std::string>{"pause"}; }));

    ASSERT_TRUE(pause->set_text("Resume"));
    EXPECT_TRUE(e2e::eventually([&] { return layout().find("Resume\t-1\n") != std::string::npos; })) << layout();

    // A check mark set by the program is not a click.
    ASSERT_TRUE(autostart->set_checked(true));
    EXPECT_TRUE(e2e::eventually([&] { return layout().find("Start at login\t1\n") != std::string::npos; }));
    EXPECT_EQ(clicks->get(), std::vector<std::string>{"pause"});

    click("Start at login");
    ASSERT_TRUE(e2e::eventually([&] { return clicks->get().size() == 2; }));
    EXPECT_EQ(clicks->get().back(), "autostart");
    EXPECT_FALSE(autostart->is_checked()) << "the click took the check mark off";
    EXPECT_TRUE(e2e::eventually([&] { return layout().find("Start at login\t0\n") != std::string::npos; }));
}

}  // namespace
