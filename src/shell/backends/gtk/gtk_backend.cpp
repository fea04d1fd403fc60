#include "shell/backends/gtk/gtk_backend.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "platform/native_window_x11.h"
#include "platform/x11_desktop.h"
#include "shell/assets.h"
#include "shell/backends/gtk/tray.h"
#include "shell/paths.h"

namespace shell {

std::shared_ptr<Backend> make_desktop_backend() { return std::make_shared<gtk::GtkBackend>(); }

namespace gtk {

// ---- the task queue ---------------------------------------------------------------------------

using QueueRef = std::shared_ptr<TaskQueue>;

static gboolean drain(gpointer data) {
    QueueRef queue = *static_cast<QueueRef*>(data);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(queue->mu);
        queue->scheduled = false;
        if (queue->stopping) return G_SOURCE_REMOVE;
        batch.swap(queue->tasks);
    }
    while (!batch.empty()) {
        {
            std::lock_guard lock(queue->mu);
            if (queue->stopping) break;  // the rest is dropped, which wakes its waiters
        }
        auto task = std::move(batch.front());
        batch.pop_front();
        task();
    }
    return G_SOURCE_REMOVE;
}

static void add_idle(const QueueRef& queue, GSourceFunc fn, gint priority = G_PRIORITY_DEFAULT) {
    g_idle_add_full(priority, fn, new QueueRef(queue), [](gpointer data) { delete static_cast<QueueRef*>(data); });
}

bool post_task(const QueueRef& queue, std::function<void()> task) {
    bool schedule = false;
    {
        std::lock_guard lock(queue->mu);
        if (queue->gone) return false;
        queue->tasks.push_back(std::move(task));
        schedule = !queue->scheduled;
        queue->scheduled = true;
    }
    if (schedule) add_idle(queue, drain);
    return true;
}

// 128 random bits as 32 hex digits.
static std::string random_hex() {
    std::random_device random;
    std::string hex;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", random());
        hex += part;
    }
    return hex;
}

// A base-directory variable holding a relative path is invalid and ignored; left in the environment, the
// web processes and the libraries they load (the graphics driver's shader cache) would write under
// whatever folder the program was started from. Relative entries of the folder lists go the same way.
static void drop_relative_xdg_paths() {
    for (const char* var :
         {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const char* value = g_getenv(var);
        if (value && value[0] != '/') g_unsetenv(var);
    }
    for (const char* var : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
        const char* value = g_getenv(var);
        if (!value) continue;
        std::string kept;
        for (std::string_view rest = value; !rest.empty();) {
            std::string_view entry = rest.substr(0, rest.find(':'));
            rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
            if (!entry.starts_with('/')) continue;
            kept += (kept.empty() ? "" : ":") + std::string(entry);
        }
        if (kept == value) continue;
        if (kept.empty())
            g_unsetenv(var);
        else
            g_setenv(var, kept.c_str(), TRUE);
    }
}

// Without a GPU render node the web process hands each frame over in shared memory. GDK then does
// best to compose windows in client memory and put each frame with one shared-memory request: its
// default draws every frame into a window-sized X pixmap that the server allocates and frees again,
// which costs the X server a core at 25 frames a second. A choice the user made stays.
static void prefer_client_side_surfaces() {
    if (g_getenv("GDK_RENDERING")) return;
    if (DIR* dri = opendir("/dev/dri")) {
        bool gpu = false;
        while (dirent* entry = readdir(dri)) gpu = gpu || std::strncmp(entry->d_name, "renderD", 7) == 0;
        closedir(dri);
        if (gpu) return;
    }
    g_setenv("GDK_RENDERING", "image", FALSE);
}

// The web engine keeps its storage and cache where the program keeps its own files: absolute XDG
// folders, found by the program's rule. Without them it keeps nothing on disk, rather than falling back
// to folders relative to wherever the program was started.
static WebKitWebsiteDataManager* website_data(const std::string& identifier) {
    auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
    auto cache = xdg_dir("XDG_CACHE_HOME", ".cache");
    if (!data || !cache) return webkit_website_data_manager_new_ephemeral();
    const char* name = g_get_prgname() ? g_get_prgname() : identifier.c_str();
    std::string data_dir = *data + "/" + name;
    std::string cache_dir = *cache + "/" + name;
    return webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                           cache_dir.c_str(), nullptr);
}

// ---- loop -------------------------------------------------------------------------------------

GtkBackend::GtkBackend() = default;
GtkBackend::~GtkBackend() = default;

Status GtkBackend::init(BackendHost& host) {
    host_ = &host;
    {
        std::lock_guard lock(queue_->mu);
        queue_->main = std::this_thread::get_id();
    }
    drop_relative_xdg_paths();
    prefer_client_side_surfaces();
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    // The pages are dark: what GTK draws for them itself (the open list of a select) is dark too.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    token_ = random_hex();
    WebKitWebsiteDataManager* data = website_data(host.context().config.identifier);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(web_context_, kScheme, &GtkBackend::on_scheme_request, this, nullptr);
    // Secure and CORS-enabled, so fetch, WebGL textures and fonts behave as on an https page.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    cover_ = platform::CoverWatch::start(
        [this] {
            std::vector<std::uint32_t> ids;
            for (const auto& [label, window] : windows_)
                if (std::uint32_t id = platform::x11_window_id(window.window)) ids.push_back(id);
            return ids;
        },
        [this](std::uint32_t xid, bool covered) { tell_covered(xid, covered); });
    return {};
}

int GtkBackend::run(std::function<void()> ready) {
    bool start = false;
    {
        std::lock_guard lock(queue_->mu);
        queue_->main = std::this_thread::get_id();
        start = queue_->running = !queue_->stopping;
    }
    if (start) {
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer data) {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(ready)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        gtk_main();
    }
    std::deque<std::function<void()>> dropped;
    int code = 0;
    {
        std::lock_guard lock(queue_->mu);
        queue_->running = false;
        queue_->gone = true;
        dropped.swap(queue_->tasks);
        code = queue_->code.value_or(0);
    }
    dropped.clear();
    cover_.reset();
    auto windows = std::move(windows_);
    windows_.clear();
    for (auto& [label, window] : windows) gtk_widget_destroy(window.window);
    tray_.reset();
    return code;
}

void GtkBackend::quit(int code) {
    bool here = false;
    {
        std::lock_guard lock(queue_->mu);
        if (!queue_->code) queue_->code = code;
        queue_->stopping = true;
        here = queue_->main == std::this_thread::get_id();
    }
    auto stop = [](gpointer data) {
        const QueueRef& queue = *static_cast<QueueRef*>(data);
        bool running = false;
        {
            std::lock_guard lock(queue->mu);
            running = queue->running;
            queue->running = false;
        }
        if (running) gtk_main_quit();
        return G_SOURCE_REMOVE;
    };
    if (here) {
        QueueRef queue = queue_;
        stop(&queue);
    } else {
        add_idle(queue_, stop, G_PRIORITY_HIGH);
    }
}

bool GtkBackend::on_main_thread() const {
    std::lock_guard lock(queue_->mu);
    return queue_->main == std::this_thread::get_id();
}

bool GtkBackend::post(std::function<void()> task) { return post_task(queue_, std::move(task)); }

// ---- windows ----------------------------------------------------------------------------------

static void add_user_script(WebKitUserContentManager* manager, const std::string& source,
                            const char* const* only_on = nullptr) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, only_on, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

static GtkCssProvider* css_provider(const char* css) {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    return provider;
}

static void add_css(GtkWidget* window, GtkCssProvider* provider) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

static void remove_shadow(GtkWidget* window) {
    static GtkCssProvider* provider = css_provider("decoration { box-shadow: none; margin: 0; }");
    add_css(window, provider);
}

// Every page of the program is dark: windows and web views take the pages' ink colour (#080b10)
// from the start, so a new window never flashes GTK's light background before its page paints.
static constexpr GdkRGBA kInk{8 / 255.0, 11 / 255.0, 16 / 255.0, 1.0};

static void paint_ink(GtkWidget* window) {
    static GtkCssProvider* provider = css_provider("window { background-color: #080b10; }");
    add_css(window, provider);
}

Status GtkBackend::create_window(const WindowSpec& spec) {
    if (windows_.count(spec.label)) return fail("a webview with label `" + spec.label + "` already exists");

    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    static const std::string own_pages = std::string(kOrigin) + "/*";
    const char* const only_own[] = {own_pages.c_str(), nullptr};
    add_user_script(scripts, "window.__SHELL_TOKEN__ = " + Json(token_).dump() + ";", only_own);
    for (const auto& source : host_->context().global_scripts) add_user_script(scripts, source);
    webkit_user_content_manager_register_script_message_handler_with_reply(scripts, kHandler, nullptr);
    g_signal_connect(scripts, (std::string("script-message-with-reply-received::") + kHandler).c_str(),
                     G_CALLBACK(&GtkBackend::on_script_message), this);
    for (const auto& source : spec.init_scripts) add_user_script(scripts, source);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", scripts, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_webgl(settings, TRUE);
    webkit_web_view_set_background_color(view, &kInk);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gwindow = GTK_WINDOW(window);
    gtk_window_set_title(gwindow, spec.title.c_str());
    int width = static_cast<int>(std::lround(spec.inner_size.first));
    int height = static_cast<int>(std::lround(spec.inner_size.second));
    gtk_window_set_default_size(gwindow, width, height);
    gtk_window_set_resizable(gwindow, spec.resizable);
    // A window that cannot be resized takes its size from its content.
    if (!spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
    if (spec.min_inner_size) {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(std::lround(spec.min_inner_size->first));
        geometry.min_height = static_cast<int>(std::lround(spec.min_inner_size->second));
        gtk_window_set_geometry_hints(gwindow, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (spec.position) {
        gtk_window_move(gwindow, static_cast<int>(std::lround(spec.position->first)),
                        static_cast<int>(std::lround(spec.position->second)));
    } else if (spec.center) {
        gtk_window_set_position(gwindow, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_decorated(gwindow, spec.decorations);
    if (!spec.focused) {
        gtk_window_set_accept_focus(gwindow, FALSE);
        gtk_window_set_focus_on_map(gwindow, FALSE);
        gtk_widget_set_can_focus(GTK_WIDGET(view), FALSE);
    }
    if (!spec.shadow) remove_shadow(window);
    paint_ink(window);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkBackend::on_window_destroy), this);
    windows_[spec.label] = Window{window, view, scripts};
    g_object_unref(scripts);

    std::string path = spec.url;
    while (path.starts_with('/')) path.erase(0, 1);
    webkit_web_view_load_uri(view, (std::string(kOrigin) + "/" + path).c_str());
    gtk_widget_show(GTK_WIDGET(view));
    if (spec.visible) {
        gtk_widget_show(window);
        if (spec.focused) gtk_widget_grab_focus(GTK_WIDGET(view));
    }
    return {};
}

void GtkBackend::on_window_destroy(GtkWidget* widget, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    for (auto it = backend->windows_.begin(); it != backend->windows_.end(); ++it) {
        if (it->second.window != widget) continue;
        // Only a window the user closed is still registered here; destroy() unregisters first.
        backend->windows_.erase(it);
        if (backend->windows_.empty()) backend->host_->last_window_closed();
        return;
    }
}

GtkBackend::Window* GtkBackend::find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

std::vector<std::string> GtkBackend::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_) labels.push_back(label);
    return labels;
}

static std::string not_found(const std::string& label) { return "window not found: " + label; }

Status GtkBackend::show(const std::string& label) {
    Window* window = find(label);
    if (!window) return fail(not_found(label));
    gtk_widget_show(window->window);
    return {};
}

Status GtkBackend::unminimize(const std::string& label) {
    Window* window = find(label);
    if (!window) return fail(not_found(label));
    gtk_window_deiconify(GTK_WINDOW(window->window));
    return {};
}

Status GtkBackend::focus(const std::string& label) {
    Window* window = find(label);
    if (!window) return fail(not_found(label));
    gtk_window_present(GTK_WINDOW(window->window));
    gtk_widget_grab_focus(GTK_WIDGET(window->view));
    return {};
}

Status GtkBackend::destroy(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail(not_found(label));
    GtkWidget* window = it->second.window;
    windows_.erase(it);
    gtk_widget_destroy(window);
    return {};
}

std::shared_ptr<platform::NativeWindow> GtkBackend::native_window(const std::string& label) {
    Window* window = find(label);
    if (!window) return nullptr;
    return platform::make_native_window(GTK_WINDOW(window->window));
}

Result<std::vector<Monitor>> GtkBackend::monitors() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("no display");
    std::vector<Monitor> list;
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        int scale = gdk_monitor_get_scale_factor(monitor);
        list.push_back(Monitor{area.x * scale, area.y * scale, static_cast<std::uint32_t>(area.width * scale),
                               static_cast<std::uint32_t>(area.height * scale), static_cast<double>(scale)});
    }
    return list;
}

static void emit_to(WebKitWebView* view, const std::string& event, const std::string& payload_json) {
    std::string script = "window.__SHELL__&&window.__SHELL__._emit(" + Json(event).dump() + "," + payload_json + ")";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

Status GtkBackend::emit(const std::string& event, const std::string& payload_json) {
    for (const auto& [label, window] : windows_) emit_to(window.view, event, payload_json);
    return {};
}

// ---- windows hidden by others -----------------------------------------------------------------

// WebKit counts a view as hidden only when it is unmapped or its window minimized, not when other
// windows cover it; the page is told instead, and its canvas stays on screen for the moment the
// window shows again.
void GtkBackend::tell_covered(std::uint32_t xid, bool covered) {
    for (const auto& [label, window] : windows_)
        if (platform::x11_window_id(window.window) == xid)
            emit_to(window.view, "shell:covered", covered ? "true" : "false");
}

void GtkBackend::tell_covered_now(const std::string& label) {
    Window* window = find(label);
    if (window && cover_ && cover_->covered(platform::x11_window_id(window->window)))
        emit_to(window->view, "shell:covered", "true");
}

// Linux has no dock presence to give up: the program has no taskbar entry of its own besides its
// windows, so there is nothing to switch.
Status GtkBackend::set_accessory_policy() { return {}; }

Status GtkBackend::create_tray(TraySpec spec, MenuHandler handler) {
    if (tray_) return fail("a tray icon with id `" + spec.id + "` already exists");
    auto tray = Tray::create(*host_, std::move(spec), std::move(handler));
    if (!tray) return fail(tray.error());
    tray_ = std::move(*tray);
    return {};
}

// ---- the scheme: embedded files ---------------------------------------------

static GInputStream* stream_of(std::string bytes) {
    auto* owned = new std::string(std::move(bytes));
    GBytes* data = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    return stream;
}

static void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, text);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void GtkBackend::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    const char* raw = webkit_uri_scheme_request_get_path(request);
    char* decoded = g_uri_unescape_string(raw ? raw : "", nullptr);
    std::string path = decoded ? decoded : (raw ? raw : "");
    g_free(decoded);
    if (path.starts_with(kBodyPath)) return backend->serve_body(request, path.substr(std::strlen(kBodyPath)));
    backend->serve_asset(request, path);
}

void GtkBackend::serve_asset(WebKitURISchemeRequest* request, const std::string& path) {
    auto asset = load_asset(host_->context().assets, path);
    if (!asset) return finish_error(request, G_IO_ERROR_NOT_FOUND, "file not found");
    std::string type = asset->mime;
    if (type.starts_with("text/") || type == "image/svg+xml" || type == "application/json") type += "; charset=utf-8";
    auto size = static_cast<gint64>(asset->bytes.size());
    GInputStream* stream = stream_of(std::move(asset->bytes));
    webkit_uri_scheme_request_finish(request, stream, size, type.c_str());
    g_object_unref(stream);
}

// An answer's body goes once, to the page of the window that asked for it.
void GtkBackend::serve_body(WebKitURISchemeRequest* request, const std::string& id) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    for (auto& [label, window] : windows_) {
        if (window.view != view) continue;
        auto& bodies = window.bodies;
        auto it = std::find_if(bodies.begin(), bodies.end(), [&](const auto& body) { return body.first == id; });
        if (it == bodies.end()) break;
        std::string text = std::move(it->second);
        bodies.erase(it);
        auto size = static_cast<gint64>(text.size());
        GInputStream* stream = stream_of(std::move(text));
        webkit_uri_scheme_request_finish(request, stream, size, "application/json; charset=utf-8");
        g_object_unref(stream);
        return;
    }
    finish_error(request, G_IO_ERROR_NOT_FOUND, "no such answer");
}

// ---- page commands: a script message handler with reply ------------------------------------------

// Keeps a message's reply alive until its answer is sent on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
};

// The answer goes back as JSON text, which the page parses: far quicker than a value built here. An
// answer of megabytes would be held here four more times over while a reply carries it (the string,
// its serialized form and the message buffers), so the reply names a body the page fetches from the
// scheme instead, read from this one copy as it goes.
static constexpr std::size_t kReplyAtMost = 1 << 20;
static constexpr std::size_t kBodiesPerWindow = 8;  // a page that never fetches holds at most this many

void GtkBackend::answer(const std::string& label, WebKitScriptMessageReply* reply, JSCContext* context, bool ok,
                        std::string text) {
    if (!ok) return webkit_script_message_reply_return_error_message(reply, text.c_str());
    Window* window = text.size() > kReplyAtMost ? find(label) : nullptr;
    JSCValue* value = nullptr;
    if (window) {
        std::string id = random_hex();
        value = jsc_value_new_object(context, nullptr, nullptr);
        JSCValue* url = jsc_value_new_string(context, (kOrigin + std::string(kBodyPath) + id).c_str());
        jsc_value_object_set_property(value, "body", url);
        g_object_unref(url);
        if (window->bodies.size() == kBodiesPerWindow) window->bodies.pop_front();
        window->bodies.emplace_back(std::move(id), std::move(text));
    } else {
        value = jsc_value_new_string(context, text.c_str());
    }
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

// Only the program's own page may call: a page from elsewhere that the window navigated to gets the
// bridge script too, and a framed page of another origin can reach the handler but not the token
// that the main frame's bridge holds.
bool GtkBackend::from_own_page(WebKitWebView* view, const Json& message) const {
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!page || !std::string_view(page).starts_with(std::string(kOrigin) + "/")) return false;
    auto token = message.find("token");
    return token != message.end() && token->is_string() && token->get<std::string>() == token_;
}

gboolean GtkBackend::on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                       WebKitScriptMessageReply* reply, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    std::string label;
    WebKitWebView* view = nullptr;
    for (const auto& [name, window] : backend->windows_) {
        if (window.scripts != manager) continue;
        label = name;
        view = window.view;
    }
    char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    Json message = raw ? Json::parse(raw, nullptr, false) : Json();
    g_free(raw);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        backend->answer(label, pending->reply, pending->context, false, "invalid command message");
        return TRUE;
    }
    std::string command = message["cmd"].get<std::string>();
    if (!backend->from_own_page(view, message)) {
        backend->answer(label, pending->reply, pending->context, false, "Command " + command + " not allowed by ACL");
        return TRUE;
    }
    Json payload = message.contains("args") ? message["args"] : Json::object();
    QueueRef queue = backend->queue_;
    // A page that starts listening while its window is covered learns it once it may listen.
    std::function<void()> then;
    if (auto event = payload.find("event");
        command == "plugin:event|listen" && event != payload.end() && event->is_string() && *event == "shell:covered")
        then = [backend, label] { backend->tell_covered_now(label); };
    // The answer may come from any thread, as text; it is sent on the main thread.
    backend->host_->invoke(
        label, command, std::move(payload), [backend, label, pending, queue, then](bool ok, std::string text) {
            (void)post_task(queue, [backend, label, pending, ok, text = std::move(text), then]() mutable {
                backend->answer(label, pending->reply, pending->context, ok, std::move(text));
                if (ok && then) then();
            });
        });
    return TRUE;
}

}  // namespace gtk
}  // namespace shell
