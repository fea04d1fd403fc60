#pragma once
// The desktop backend: GTK 3 main loop, one WebKitWebView per window, the program's own URI scheme
// for embedded files and page commands, and an AppIndicator status icon.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/backend.h"

namespace platform {
class CoverWatch;
}

namespace shell::gtk {

inline constexpr const char* kScheme = "veldrake";
inline constexpr const char* kOrigin = "veldrake://localhost";
inline constexpr const char* kHandler = "__shell__";   // window.webkit.messageHandlers.__shell__
inline constexpr const char* kBodyPath = "/.answer/";  // + id: a big answer's body, fetched once

// Tasks for the main loop. Shared with the idle sources, so a source that outlives the backend
// still finds valid state.
struct TaskQueue {
    std::mutex mu;
    std::deque<std::function<void()>> tasks;
    std::thread::id main;
    bool scheduled = false;
    bool stopping = false;  // quit was called: pending and later tasks are dropped
    bool running = false;   // the loop of this backend is running
    bool gone = false;      // the loop has ended: post() refuses
    std::optional<int> code;
};

bool post_task(const std::shared_ptr<TaskQueue>& queue, std::function<void()> task);

class Tray;

class GtkBackend : public Backend {
public:
    GtkBackend();
    ~GtkBackend() override;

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

private:
    struct Window {
        GtkWidget* window = nullptr;
        WebKitWebView* view = nullptr;
        WebKitUserContentManager* scripts = nullptr;  // owned by the view
        // Answers too big for a reply, each waiting for the page to fetch it once under its id.
        std::deque<std::pair<std::string, std::string>> bodies;
    };

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_window_destroy(GtkWidget* widget, gpointer self);
    void tell_covered(std::uint32_t xid, bool covered);
    void tell_covered_now(const std::string& label);
    void serve_asset(WebKitURISchemeRequest* request, const std::string& path);
    void serve_body(WebKitURISchemeRequest* request, const std::string& id);
    void answer(const std::string& label, WebKitScriptMessageReply* reply, JSCContext* context, bool ok,
                std::string text);
    static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self);
    bool from_own_page(WebKitWebView* view, const Json& message) const;
    Window* find(const std::string& label);

    BackendHost* host_ = nullptr;
    std::shared_ptr<TaskQueue> queue_ = std::make_shared<TaskQueue>();
    WebKitWebContext* web_context_ = nullptr;
    std::string token_;  // known to the main frame of the program's own pages only
    std::map<std::string, Window> windows_;
    std::unique_ptr<Tray> tray_;
    // Tells each page "shell:covered" while its window is hidden entirely by other windows.
    std::unique_ptr<platform::CoverWatch> cover_;
};

}  // namespace shell::gtk
