#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "e2e/shell/desktop.h"

extern char** environ;

using e2e::desktop;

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

    auto pick = std::make_shared<shell::MenuItem>("pick", "Choose pro and map", false, false);
    auto pause = std::make_shared<shell::MenuItem>("pause", "Pause", false, false);
    auto autostart = std::make_shared<shell::MenuItem>("autostart", "Start at login", true, false);
    auto quit = std::make_shared<shell::MenuItem>("quit", "Quit", false, false);
    shell::TraySpec spec;
    spec.id = "main";
    spec.tooltip = "VELDRAKE";
    spec.icon.width = spec.icon.height = 44;
    for (int i = 0; i < 44 * 44; ++i) spec.icon.rgba.insert(spec.icon.rgba.end(), {0xe9, 0xa2, 0x3b, 0xff});
    spec.menu.entries = {pick, pause, shell::Separator{}, autostart, shell::Separator{}, quit};
    spec.on_menu_event = [clicks](const shell::App& app, const std::string& id) {
        EXPECT_TRUE(app.on_main_thread());
        std::lock_guard lock(clicks->mu);
        clicks->ids.push_back(id);
    };
    ASSERT_TRUE(app.create_tray(spec));
    EXPECT_FALSE(app.create_tray(spec)) << "one status icon";

    std::string rows;
    ASSERT_TRUE(e2e::eventually([&] {
        rows = layout();
        return rows == "Choose pro and map\t-1\nPause\t-1\nStart at login\t0\nQuit\t-1\n";
    })) << rows;

    std::istringstream item(e2e::capture(kPython + VELDRAKE_SOURCE_DIR "/tests/e2e/shell/tray_item.py"));
    std::string id, title, theme_path, icon_name;
    std::getline(item, id);
    std::getline(item, title);
    std::getline(item, theme_path);
    std::getline(item, icon_name);
    EXPECT_EQ(id, "main");
    EXPECT_EQ(title, "VELDRAKE");
    std::ifstream png(theme_path + "/" + icon_name + ".png", std::ios::binary);
    std::string magic(8, '\0');
    png.read(magic.data(), 8);
    EXPECT_EQ(magic, "\x89PNG\r\n\x1a\n") << theme_path << "/" << icon_name;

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
