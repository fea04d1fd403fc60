#pragma once
// What a desktop backend provides to the shell core. Every method except post(), quit() and
// on_main_thread() is called on the main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace shell {

// The backend's view of the core: page calls come in here, window closes are reported here.
class BackendHost {
public:
    virtual ~BackendHost() = default;
    virtual const Context& context() const = 0;
    // A page called a command; `reply` is called once, from any thread.
    virtual void invoke(const std::string& window_label, const std::string& command, Json payload,
                        Responder::Send reply) = 0;
    // The user closed the last window: the core raises an exit request without a code.
    virtual void last_window_closed() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Called once on the thread that becomes the main thread, while the application is built.
    virtual Status init(BackendHost& host) = 0;
    // Runs the event loop; `ready` runs once on the main thread when the loop has started.
    // Returns when quit() was called, with its code.
    virtual int run(std::function<void()> ready) = 0;
    virtual void quit(int code) = 0;  // any thread
    virtual bool on_main_thread() const = 0;  // any thread
    virtual bool post(std::function<void()> task) = 0;  // any thread; false once the loop is gone

    virtual Status create_window(const WindowSpec& spec) = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    virtual Status show(const std::string& label) = 0;
    virtual Status unminimize(const std::string& label) = 0;
    virtual Status focus(const std::string& label) = 0;
    virtual Status destroy(const std::string& label) = 0;  // label free on return
    virtual std::shared_ptr<platform::NativeWindow> native_window(const std::string& label) = 0;
    virtual Result<std::vector<Monitor>> monitors() = 0;
    // Deliver an event to every page: `payload_json` is the payload as JSON text.
    virtual Status emit(const std::string& event, const std::string& payload_json) = 0;
    virtual Status set_accessory_policy() = 0;
    virtual Status create_tray(TraySpec spec, MenuHandler handler) = 0;
};

// The desktop backend (GTK + WebKitGTK).
std::shared_ptr<Backend> make_desktop_backend();

}  // namespace shell
