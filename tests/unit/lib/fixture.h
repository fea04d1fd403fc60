#pragma once
// A fresh home folder per test, and a running headless application holding an AppState.

#include <filesystem>
#include <memory>
#include <string>

#include "lib/state.h"
#include "support/headless_app.h"

namespace veldrake::testing {

// HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME point into a new temporary folder for the test's
// lifetime; the locale variables are cleared.
class TempHome {
public:
    TempHome();
    ~TempHome();
    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path config_file() const { return root_ / "config/app.veldrake.desktop/config.json"; }
    std::string read_config() const;
    void write_config(const std::string& text) const;

private:
    std::filesystem::path root_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

struct CoreAppOptions {
    WallSettings settings;
    bool battery = false;
    bool with_menu = true;  // pause and autostart items stored in the state
    std::vector<shell::Monitor> monitors = {{0, 0, 1920, 1080, 1.0}};
    std::vector<std::shared_ptr<shell::Plugin>> plugins;
};

// A running application whose setup registers an AppState (without the rest of the setup hook).
class CoreApp {
public:
    explicit CoreApp(CoreAppOptions options = {});
    shell::App app() const { return runner_->app(); }
    shell::HeadlessBackend& backend() const { return runner_->backend(); }
    std::shared_ptr<AppState> state() const { return app().state<AppState>(); }
    // Waits until the main thread has run every task posted before this call.
    void drain() const;
    std::vector<shell::HeadlessBackend::Event> events(const std::string& name) const;
    int wait_exit() { return runner_->wait_exit(); }

private:
    std::unique_ptr<testing_support::HeadlessApp> runner_;
};

}  // namespace veldrake::testing

namespace veldrake::testing {

// The login item and the opener, as the program registers them.
std::vector<std::shared_ptr<shell::Plugin>> desktop_plugins();

// A folder on PATH whose xdg-open appends its arguments to a log instead of opening anything.
class RecordingOpener {
public:
    explicit RecordingOpener(const std::filesystem::path& home);
    ~RecordingOpener();
    // The arguments recorded so far, one per line; waits up to five seconds for the first.
    std::string wait_log() const;

private:
    std::filesystem::path log_;
    std::string old_path_;
};

// Makes the login item impossible to create: a plain file where its folder would go.
void block_autostart_folder(const TempHome& home);

}  // namespace veldrake::testing

namespace veldrake {
// Test failures show a record in its written form.
inline void PrintTo(const WallSettings& settings, std::ostream* out) { *out << settings_text(settings); }
}  // namespace veldrake
