#pragma once
// The web-view application shell: windows that each hold one web view, the page ↔ program
// channel, menus and a status icon, a main-thread event loop, an async runtime and a state
// registry. The program talks to the desktop only through this header; backends live below it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "shell/context.h"

namespace platform {
class NativeWindow;
}

namespace shell {

class Backend;
class Core;
class Plugin;

template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// ---- windows ------------------------------------------------------------------------------

struct WindowSpec {
    std::string label;
    std::string url;  // page path inside the embedded files, e.g. "en/wall.html"
    std::string title;
    std::optional<std::pair<double, double>> position;  // logical units
    std::pair<double, double> inner_size{800, 600};      // logical units
    std::optional<std::pair<double, double>> min_inner_size;
    bool resizable = true;
    bool visible = true;
    bool decorations = true;
    bool focused = true;  // the window and its web view
    bool shadow = true;
    bool center = false;
    std::vector<std::string> init_scripts;  // main frame, document start, before the page's scripts
};

struct Monitor {
    std::int32_t x = 0, y = 0;              // physical pixels
    std::uint32_t width = 0, height = 0;    // physical pixels
    double scale = 1.0;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

// ---- menus and the status icon --------------------------------------------------------------

// A shared handle to a menu item. Text and check mark may be changed from any thread: the change is
// carried out on the main thread and the call waits for it (or returns at once on the main thread).
class MenuItem {
public:
    MenuItem(std::string id, std::string text, bool checkable, bool checked);
    const std::string& id() const { return id_; }
    bool checkable() const { return checkable_; }
    std::string text() const;
    bool is_checked() const;
    Status set_text(std::string text);
    Status set_checked(bool checked);

    // Backend side: how a change reaches the native item.
    struct Sink {
        virtual ~Sink() = default;
        virtual Status apply_text(MenuItem&, const std::string&) = 0;
        virtual Status apply_checked(MenuItem&, bool) = 0;
    };
    void attach(std::weak_ptr<Sink> sink);

private:
    std::string id_;
    bool checkable_;
    mutable std::mutex mu_;
    std::string text_;
    bool checked_;
    std::weak_ptr<Sink> sink_;
};

struct Separator {};
using MenuEntry = std::variant<std::shared_ptr<MenuItem>, Separator>;

struct Menu {
    std::vector<MenuEntry> entries;
};

class App;
using MenuHandler = std::function<void(const App&, const std::string& id)>;

struct TraySpec {
    std::string id;
    std::string tooltip;
    Image icon;  // 8-bit RGBA
    bool icon_as_template = false;
    bool menu_on_left_click = true;
    Menu menu;
    MenuHandler on_menu_event;
};

// ---- commands and events ----------------------------------------------------------------------

// One-shot answer to a page command; copies share it, and only the first answer counts.
class Responder {
public:
    // ok: `text` is JSON text; otherwise it is the error message.
    using Send = std::function<void(bool ok, std::string text)>;
    explicit Responder(Send send);
    void resolve(const Json& value) const;
    // An answer that is already JSON text, sent as it is.
    void resolve_json(std::string json_text) const;
    void reject(const std::string& error) const;
    bool answered() const;

private:
    struct State {
        std::atomic<bool> done{false};
        Send send;
    };
    std::shared_ptr<State> state_;
};

struct Invocation;

// ---- run events -------------------------------------------------------------------------------

class RunEvent {
public:
    enum class Kind { Ready, ExitRequested, Exit };
    RunEvent(Kind kind, std::optional<int> code) : kind_(kind), code_(code) {}
    Kind kind() const { return kind_; }
    std::optional<int> code() const { return code_; }
    void prevent_exit() { prevented_ = true; }
    bool exit_prevented() const { return prevented_; }

private:
    Kind kind_;
    std::optional<int> code_;
    bool prevented_ = false;
};

inline constexpr int kRestartCode = 0x7fffffff;

// ---- the application handle -------------------------------------------------------------------

// Copyable, thread-safe. Window, display and tray operations are carried out on the main thread;
// from another thread they are posted there and the call waits for the result.
class App {
public:
    App() = default;
    explicit App(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    // State registry: the first object registered for a type is kept.
    template <class T>
    bool manage(std::shared_ptr<T> value) const {
        return manage_any(typeid(T), std::static_pointer_cast<void>(std::move(value)));
    }
    template <class T>
    std::shared_ptr<T> try_state() const {
        return std::static_pointer_cast<T>(state_any(typeid(T)));
    }
    // Looking up a type that was never registered is fatal.
    template <class T>
    std::shared_ptr<T> state() const {
        auto value = try_state<T>();
        if (!value) missing_state(typeid(T).name());
        return value;
    }

    const Context& context() const;

    // Windows.
    Status build_window(const WindowSpec& spec) const;
    std::vector<std::string> window_labels() const;
    bool has_window(const std::string& label) const;
    Status show(const std::string& label) const;
    Status unminimize(const std::string& label) const;
    Status focus(const std::string& label) const;
    // Gone from the shell, label free, before this returns.
    Status destroy(const std::string& label) const;
    std::shared_ptr<platform::NativeWindow> native_window(const std::string& label) const;

    Result<std::vector<Monitor>> monitors() const;

    // Main thread.
    bool on_main_thread() const;
    Status run_on_main(std::function<void()> task) const;  // fire and forget
    Status run_on_main_sync(std::function<void()> task) const;

    // Every page of every window.
    Status emit(const std::string& event, const Json& payload) const;

    Status set_accessory_policy() const;
    Status create_tray(TraySpec spec) const;

    // Exit request carrying a code; the run-event handler sees it and cannot prevent it.
    void exit(int code) const;
    void restart() const;

    // Async runtime: worker threads, and a separate pool for blocking work.
    void spawn(std::function<void()> task) const;
    void spawn_blocking(std::function<void()> task) const;

    // XDG folders joined with the identifier; an error when there is no home folder to put them in.
    Result<std::string> config_dir() const;
    Result<std::string> cache_dir() const;

    Core& core() const { return *core_; }
    explicit operator bool() const { return static_cast<bool>(core_); }

private:
    bool manage_any(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> state_any(std::type_index type) const;
    [[noreturn]] static void missing_state(const char* type);
    std::shared_ptr<Core> core_;
};

struct Invocation {
    std::string command;
    Json payload;  // the argument object
    std::string window_label;
    App app;
    Responder responder;
};

// Reads one argument of an invocation; the error text names the key and the command.
Result<std::string> arg_string(const Invocation& inv, const std::string& key);
Result<bool> arg_bool(const Invocation& inv, const std::string& key);
Result<Json> arg_value(const Invocation& inv, const std::string& key);
std::string invalid_arg(const Invocation& inv, const std::string& key, const std::string& why);

using CommandHandler = std::function<bool(Invocation&)>;  // false: not ours
using SetupHook = std::function<Status(const App&)>;
using RunEventHandler = std::function<void(const App&, RunEvent&)>;

// ---- plugins ----------------------------------------------------------------------------------

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // Called while the application is built, in order of registration and before the backend is
    // initialised (no display yet: nothing may reach windows here); an error fails the build.
    virtual Status initialize(const App& app) = 0;
};

// ---- building and running ---------------------------------------------------------------------

class Application {
public:
    explicit Application(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    App handle() const { return App(core_); }
    // Runs the event loop on the calling thread until an exit request goes through; returns its
    // code. A restart re-executes the program and does not return.
    int run(RunEventHandler handler);

private:
    std::shared_ptr<Core> core_;
};

class Builder {
public:
    Builder();
    Builder& plugin(std::shared_ptr<Plugin> plugin);
    Builder& invoke_handler(CommandHandler handler);
    Builder& setup(SetupHook hook);
    Builder& backend(std::shared_ptr<Backend> backend);  // make_desktop_backend() for the real desktop
    Result<Application> build(Context context);

private:
    std::vector<std::shared_ptr<Plugin>> plugins_;
    CommandHandler handler_;
    SetupHook setup_;
    std::shared_ptr<Backend> backend_;
};

}  // namespace shell
