#pragma once
// An in-memory backend: windows, events, menus and the status icon are recorded, displays,
// failures and user actions are set by the caller. Its main thread is the one inside run().

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/native_window.h"
#include "shell/backend.h"

namespace shell {

class HeadlessBackend : public Backend {
public:
    struct NativeCalls : platform::NativeWindow {
        std::vector<std::string> calls;  // "level=-2147483623", "behavior=81", "ignores=1", "shadow=0"
        void set_level(std::int64_t level) override { calls.push_back("level=" + std::to_string(level)); }
        void set_collection_behavior(std::uint64_t b) override { calls.push_back("behavior=" + std::to_string(b)); }
        void set_ignores_mouse_events(bool v) override { calls.push_back(std::string("ignores=") + (v ? "1" : "0")); }
        void set_has_shadow(bool v) override { calls.push_back(std::string("shadow=") + (v ? "1" : "0")); }
    };
    struct Window {
        WindowSpec spec;
        bool visible = false;
        bool minimized = false;
        int focus_count = 0;
        int serial = 0;  // counts every window ever built, so a rebuilt window is told apart
        std::shared_ptr<NativeCalls> native = std::make_shared<NativeCalls>();
    };
    struct Event {
        std::string name;
        std::string payload;
        std::vector<std::string> windows;  // labels that received it
    };

    Status init(BackendHost& host) override;
    int run(std::function<void()> ready) override;
    void quit(int code) override;
    bool on_main_thread() const override;
    bool post(std::function<void()> task) override;

    Status create_window(const WindowSpec& spec) override;
    std::vector<std::string> window_labels() const override;
    Status show(const std::string& label) override;
    Status unminimize(const std::string& label) override;
    Status focus(const std::string& label) override;
    Status destroy(const std::string& label) override;
    std::shared_ptr<platform::NativeWindow> native_window(const std::string& label) override;
    Result<std::vector<Monitor>> monitors() override;
    Status emit(const std::string& event, const std::string& payload_json) override;
    Status set_accessory_policy() override;
    Status create_tray(TraySpec spec, MenuHandler handler) override;

    // ---- what a test sets ----
    void set_monitors(Result<std::vector<Monitor>> monitors);
    void fail_builds_of(std::string label);   // every later build of this label fails
    void without_native_window(bool none);    // native_window() answers null
    // ---- what a user does (call from any thread; carried out on the main thread) ----
    void close_window(const std::string& label);  // as the window's close button
    void minimize(const std::string& label);
    void click_menu(const std::string& id);
    // A page command from a window; waits for the answer. {ok, value}
    std::pair<bool, Json> invoke(const std::string& label, const std::string& command, Json payload);

    // ---- what a test reads (snapshots, any thread) ----
    std::map<std::string, Window> windows() const;
    std::vector<Event> events() const;
    void clear_events();
    std::optional<TraySpec> tray() const;
    bool accessory() const;
    int builds() const;

private:
    BackendHost* host_ = nullptr;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    std::thread::id main_;
    bool running_ = false;
    bool gone_ = false;
    std::optional<int> quit_code_;

    std::map<std::string, Window> windows_;
    std::vector<Event> events_;
    std::optional<TraySpec> tray_;
    MenuHandler menu_handler_;
    bool accessory_ = false;
    int serial_ = 0;
    Result<std::vector<Monitor>> monitors_ = std::vector<Monitor>{{0, 0, 1920, 1080, 1.0}};
    std::set<std::string> failing_;
    bool no_native_ = false;
};

}  // namespace shell
