/*
 * Provides an in-memory backend whose event loop is a mutex-guarded deque of tasks that run()
 * drains on the calling thread until quit() sets a code. Window, event, tray and monitor calls
 * only record or report state in maps and vectors under the same mutex, so tests can read
 * snapshots from any thread. Simulated user actions (closing a window, clicking the menu, invoking
 * a command) are sent to the loop thread through on_main and wait there, the way real input would
 * arrive. init() must come before any call that reaches the host, and run() makes its own thread
 * the main one.
 */
#include "shell/backends/headless/headless.h"

#include <future>

#include "shell/core.h"

namespace shell {

Status HeadlessBackend::init(BackendHost& host) {
    // Recorded so that on_main_thread() already answers before run() starts; run() overwrites it
    // with its own thread.
    host_ = &host;
    main_ = std::this_thread::get_id();
    return {};
}

int HeadlessBackend::run(std::function<void()> ready) {
    {
        std::lock_guard lock(mu_);
        main_ = std::this_thread::get_id();
        running_ = true;
        // Pushed to the front so the ready callback runs before any task posted before run() was
        // entered.
        tasks_.push_front(std::move(ready));
    }
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mu_);
            // The quit check comes first, so once a code is set, queued tasks never run even if
            // some are pending.
            cv_.wait(lock, [&] { return quit_code_ || !tasks_.empty(); });
            if (quit_code_) {
                gone_ = true;
                // Clearing destroys the dropped tasks and their captures; Core::on_main counts on
                // that destruction to wake a thread waiting on a task that will never run. gone_
                // makes every later post() fail.
                tasks_.clear();
                return *quit_code_;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs outside the lock so the task can post, quit or query the backend without
        // deadlocking on mu_.
        task();
    }
}

void HeadlessBackend::quit(int code) {
    std::lock_guard lock(mu_);
    // The first code wins: quit(2) followed by quit(0) still makes run() return 2.
    if (!quit_code_) quit_code_ = code;
    cv_.notify_all();
}

bool HeadlessBackend::on_main_thread() const {
    std::lock_guard lock(mu_);
    return std::this_thread::get_id() == main_;
}

bool HeadlessBackend::post(std::function<void()> task) {
    std::lock_guard lock(mu_);
    if (gone_) return false;
    tasks_.push_back(std::move(task));
    cv_.notify_all();
    return true;
}

Status HeadlessBackend::create_window(const WindowSpec& spec) {
    std::lock_guard lock(mu_);
    // A failed build leaves windows_ and serial_ untouched, so builds() counts only successful
    // builds.
    if (failing_.count(spec.label)) return fail("window build failed: " + spec.label);
    // native is not listed, so each build gets a fresh NativeCalls. serial_ counts across labels:
    // building "a", then "b", then "a" again gives the second "a" serial 3.
    Window window{spec, spec.visible, false, spec.focused ? 1 : 0, ++serial_};
    // Assignment replaces an existing window with the same label; the App layer rejects duplicates
    // before this point.
    windows_[spec.label] = std::move(window);
    return {};
}

std::vector<std::string> HeadlessBackend::window_labels() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_) labels.push_back(label);
    return labels;
}

#define WITH_WINDOW(label, body)                                               \
    std::lock_guard lock(mu_);                                                 \
    auto it = windows_.find(label);                                            \
    if (it == windows_.end()) return fail("window not found: " + (label));     \
    body;                                                                      \
    return {};

Status HeadlessBackend::show(const std::string& label) { WITH_WINDOW(label, it->second.visible = true) }
Status HeadlessBackend::unminimize(const std::string& label) { WITH_WINDOW(label, it->second.minimized = false) }
Status HeadlessBackend::focus(const std::string& label) { WITH_WINDOW(label, ++it->second.focus_count) }
Status HeadlessBackend::destroy(const std::string& label) { WITH_WINDOW(label, windows_.erase(it)) }

#undef WITH_WINDOW

std::shared_ptr<platform::NativeWindow> HeadlessBackend::native_window(const std::string& label) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    // A known label still answers null while without_native_window(true) is in force.
    if (it == windows_.end() || no_native_) return nullptr;
    return it->second.native;
}

Result<std::vector<Monitor>> HeadlessBackend::monitors() {
    std::lock_guard lock(mu_);
    return monitors_;
}

Status HeadlessBackend::emit(const std::string& event, const std::string& payload_json) {
    std::lock_guard lock(mu_);
    Event record{event, payload_json, {}};
    // Every window open at emit time is listed, in map order (sorted by label).
    for (const auto& [label, window] : windows_) record.windows.push_back(label);
    events_.push_back(std::move(record));
    return {};
}

Status HeadlessBackend::set_accessory_policy() {
    std::lock_guard lock(mu_);
    accessory_ = true;
    return {};
}

Status HeadlessBackend::create_tray(TraySpec spec, MenuHandler handler) {
    std::lock_guard lock(mu_);
    // Only one tray is kept. A second create fails whatever its id, and the message quotes the new
    // spec's id.
    if (tray_) return fail("a tray icon with id `" + spec.id + "` already exists");
    // RGBA needs four bytes per pixel, so a 16×16 icon needs exactly 1024 bytes. The width is
    // widened to size_t first, so the product is not formed in 32 bits.
    if (spec.icon.rgba.size() != std::size_t(spec.icon.width) * spec.icon.height * 4) return fail("invalid icon");
    tray_ = std::move(spec);
    menu_handler_ = std::move(handler);
    return {};
}

void HeadlessBackend::set_monitors(Result<std::vector<Monitor>> monitors) {
    std::lock_guard lock(mu_);
    monitors_ = std::move(monitors);
}

void HeadlessBackend::fail_builds_of(std::string label) {
    std::lock_guard lock(mu_);
    failing_.insert(std::move(label));
}

void HeadlessBackend::without_native_window(bool none) {
    std::lock_guard lock(mu_);
    no_native_ = none;
}

// Runs on the main thread and waits, like a user action delivered by the event loop.
static void on_main(HeadlessBackend& backend, std::function<void()> task) {
    // On the main thread the task runs inline, because posting and waiting there would block the
    // loop on itself. If the loop is gone the task is dropped and the call returns without
    // waiting.
    if (backend.on_main_thread()) return task();
    std::promise<void> done;
    auto future = done.get_future();
    if (!backend.post([&] {
            task();
            done.set_value();
        }))
        return;
    future.wait();
}

void HeadlessBackend::close_window(const std::string& label) {
    on_main(*this, [&] {
        bool last = false;
        {
            std::lock_guard lock(mu_);
            // Closing an unknown or already closed label does nothing.
            if (!windows_.erase(label)) return;
            last = windows_.empty();
        }
        // Called after the lock is released, because the host's exit path calls back into
        // on_main_thread() and quit(), and both lock mu_.
        if (last) host_->last_window_closed();
    });
}

void HeadlessBackend::minimize(const std::string& label) {
    std::lock_guard lock(mu_);
    // Changed in place on the calling thread, with no hop to the loop, and unknown labels are
    // ignored.
    if (auto it = windows_.find(label); it != windows_.end()) it->second.minimized = true;
}

void HeadlessBackend::click_menu(const std::string& id) {
    on_main(*this, [&] {
        MenuHandler handler;
        {
            std::lock_guard lock(mu_);
            handler = menu_handler_;
        }
        // Assumes the host given to init() is a Core, which supplies the App passed to the
        // handler.
        auto& core = static_cast<Core&>(*host_);
        if (handler) handler(App(core.shared_from_this()), id);
    });
}

std::pair<bool, Json> HeadlessBackend::invoke(const std::string& label, const std::string& command, Json payload) {
    std::promise<std::pair<bool, Json>> answer;
    auto future = answer.get_future();
    on_main(*this, [&] {
        host_->invoke(label, command, std::move(payload),
                      [&answer](bool ok, std::string text) {
                          // A success carries JSON text and is parsed with exceptions off, so
                          // unparsable text becomes a discarded value instead of throwing. An
                          // error keeps its text as a JSON string.
                          answer.set_value({ok, ok ? Json::parse(text, nullptr, false) : Json(std::move(text))});
                      });
    });
    return future.get();
}

std::map<std::string, HeadlessBackend::Window> HeadlessBackend::windows() const {
    std::lock_guard lock(mu_);
    return windows_;
}

std::vector<HeadlessBackend::Event> HeadlessBackend::events() const {
    std::lock_guard lock(mu_);
    return events_;
}

void HeadlessBackend::clear_events() {
    std::lock_guard lock(mu_);
    events_.clear();
}

std::optional<TraySpec> HeadlessBackend::tray() const {
    std::lock_guard lock(mu_);
    return tray_;
}

bool HeadlessBackend::accessory() const {
    std::lock_guard lock(mu_);
    return accessory_;
}

int HeadlessBackend::builds() const {
    std::lock_guard lock(mu_);
    return serial_;
}

}  // namespace shell
