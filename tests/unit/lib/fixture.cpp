/*
 * Shared test helpers: a throwaway home folder that points HOME and the XDG config and cache
 * variables into itself, whole-file read and write helpers, a CoreApp that starts a headless
 * application whose setup only registers an AppState, a fake xdg-open placed first on PATH that
 * logs its arguments, and a way to block the login-item folder. TempHome and RecordingOpener
 * change process-wide environment variables in their constructors, so a RecordingOpener built
 * after a TempHome puts its bin folder and log inside that home.
 */
#include "fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace veldrake::testing {

TempHome::TempHome() {
    // mkdtemp needs a writable buffer ending in six X characters, which it replaces in place with
    // a unique name while creating the folder; hence the std::string copy rather than the path
    // itself.
    std::string pattern = (std::filesystem::temp_directory_path() / "veldrake-home-XXXXXX").string();
    // The folder is created with mode 0700; the config and cache subfolders named below are only
    // pointed at, not created here.
    root_ = ::mkdtemp(pattern.data());
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    // Cleared so each test sees the same locale environment, whatever the machine running it has
    // set.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(name);
}

TempHome::~TempHome() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing; a folder that cannot be fully
    // removed is left behind silently.
    std::filesystem::remove_all(root_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a missing or unreadable file yields an empty string rather
    // than an error, which wait_log relies on while the log does not exist yet.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    // Parent folders are created first, so tests can write deep paths such as the config file in a
    // fresh home.
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream truncates any existing file; write failures are not reported.
    std::ofstream(path, std::ios::binary) << text;
}

std::string TempHome::read_config() const { return read_file(config_file()); }
void TempHome::write_config(const std::string& text) const { write_file(config_file(), text); }

CoreApp::CoreApp(CoreAppOptions options) {
    testing_support::HeadlessApp::Options run;
    run.context = testing_support::test_context();
    run.plugins = options.plugins;
    // The monitor list is copied into the lambda and handed to the backend through set_monitors.
    run.prepare = [monitors = options.monitors](shell::HeadlessBackend& backend) { backend.set_monitors(monitors); };
    // The options are captured by value because the lambda outlives the constructor's parameter.
    run.setup = [options](const shell::App& app) -> shell::Status {
        auto state = std::make_shared<AppState>(options.settings, options.battery);
        if (options.with_menu) {
            // Only the pause and autostart items are made, and they are stored on the state rather
            // than placed in a tray menu.
            state->pause_item = std::make_shared<shell::MenuItem>("pause", "Pause wallpaper", false, false);
            state->autostart_item = std::make_shared<shell::MenuItem>("autostart", "Start at login", true, false);
        }
        // Registering the state is what lets state() and app.state<AppState>() find it later.
        app.manage(state);
        return {};
    };
    runner_ = std::make_unique<testing_support::HeadlessApp>(std::move(run));
}

void CoreApp::drain() const {
    (void)app().run_on_main_sync([] {});
}

// Matching events keep the backend's recording order, so tests can index them as first, second and
// so on.
std::vector<shell::HeadlessBackend::Event> CoreApp::events(const std::string& name) const {
    std::vector<shell::HeadlessBackend::Event> out;
    for (auto& event : backend().events())
        if (event.name == name) out.push_back(event);
    return out;
}

}  // namespace veldrake::testing

#include <chrono>
#include <thread>

#include "shell/plugins/autostart.h"
#include "shell/plugins/opener.h"

namespace veldrake::testing {

// The autostart plugin is constructed with the single argument "--autostart"; tests use this list
// wherever they need the program's real plugins.
std::vector<std::shared_ptr<shell::Plugin>> desktop_plugins() {
    return {std::make_shared<shell::plugins::Autostart>(std::vector<std::string>{"--autostart"}),
            std::make_shared<shell::plugins::Opener>()};
}

RecordingOpener::RecordingOpener(const std::filesystem::path& home) : log_(home / "opened.log") {
    auto bin = home / "bin";
    // The script appends every argument on its own line to the log, whose path is quoted with
    // single quotes inside the script.
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log_.string() + "'\n");
    // owner_all replaces the mode with read, write and execute for the owner only, which makes the
    // script runnable.
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    // An unset PATH is recorded as empty, so the new PATH is just the bin folder followed by a
    // colon.
    old_path_ = path ? path : "";
    ::setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
}

// PATH is set back to the recorded value; an originally unset PATH comes back as an empty one.
RecordingOpener::~RecordingOpener() { ::setenv("PATH", old_path_.c_str(), 1); }

std::string RecordingOpener::wait_log() const {
    // Polls every 10 ms for up to 30 seconds until the log has any bytes, then reads it once more;
    // after the deadline it returns whatever is there, possibly nothing.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_file(log_).empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_file(log_);
}

void block_autostart_folder(const TempHome& home) {
    // Empty regular files take the place of the autostart folder under both the XDG config folder
    // and the HOME default .config, so either location a login item might use is occupied.
    write_file(home.path() / "config" / "autostart", "");
    write_file(home.path() / ".config" / "autostart", "");
}

}  // namespace veldrake::testing
