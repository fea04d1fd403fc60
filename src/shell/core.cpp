/*
 * Implements the application core. A Responder answers a page command at most once. MenuItems keep
 * their text and check state and forward changes to an attached sink. Small helpers pull typed
 * arguments out of a payload and decide command access from glob patterns in the ACL. Core routes
 * each page command either to the built-in "plugin:" handlers or to the user handler, dispatches
 * run events and turns exit requests into a backend quit. App calls that touch the backend are
 * sent to the main thread through Core::on_main and wait for the result. Builder initializes
 * plugins and then the backend, and Application::run restarts the program when the loop ends with
 * the restart code.
 */
#include "shell/core.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>

#include "shell/paths.h"
#include "shell/restart.h"

namespace shell {

// ---- Responder ----------------------------------------------------------------------------------

Responder::Responder(Send send) : state_(std::make_shared<State>()) { state_->send = std::move(send); }

// Compact; invalid UTF-8 in strings becomes U+FFFD rather than failing the answer.
void Responder::resolve(const Json& value) const {
    // exchange makes the first answer the only one sent: resolve then reject sends only the
    // resolve. Copies of a Responder share state_, so this holds across copies.
    if (!state_->done.exchange(true)) state_->send(true, value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Responder::resolve_json(std::string json_text) const {
    if (!state_->done.exchange(true)) state_->send(true, std::move(json_text));
}

void Responder::reject(const std::string& error) const {
    if (!state_->done.exchange(true)) state_->send(false, error);
}

bool Responder::answered() const { return state_->done.load(); }

// ---- MenuItem -----------------------------------------------------------------------------------

MenuItem::MenuItem(std::string id, std::string text, bool checkable, bool checked)
    : id_(std::move(id)), checkable_(checkable), text_(std::move(text)), checked_(checked) {}

std::string MenuItem::text() const {
    std::lock_guard lock(mu_);
    return text_;
}

bool MenuItem::is_checked() const {
    std::lock_guard lock(mu_);
    return checked_;
}

// Held weakly, so the item never keeps its sink alive; once the sink is gone, changes stay local.
void MenuItem::attach(std::weak_ptr<Sink> sink) {
    std::lock_guard lock(mu_);
    sink_ = std::move(sink);
}

// The text is copied into text_ because the argument is also passed to the sink. The sink is
// called outside the lock, and with no live sink the change still succeeds.
Status MenuItem::set_text(std::string text) {
    std::shared_ptr<Sink> sink;
    {
        std::lock_guard lock(mu_);
        text_ = text;
        sink = sink_.lock();
    }
    return sink ? sink->apply_text(*this, text) : Status{};
}

Status MenuItem::set_checked(bool checked) {
    std::shared_ptr<Sink> sink;
    {
        std::lock_guard lock(mu_);
        checked_ = checked;
        sink = sink_.lock();
    }
    return sink ? sink->apply_checked(*this, checked) : Status{};
}

// ---- arguments ----------------------------------------------------------------------------------

std::string invalid_arg(const Invocation& inv, const std::string& key, const std::string& why) {
    return "invalid args `" + key + "` for command `" + inv.command + "`: " + why;
}

Result<Json> arg_value(const Invocation& inv, const std::string& key) {
    if (!inv.payload.is_object()) return fail(invalid_arg(inv, key, "command arguments must be an object"));
    auto it = inv.payload.find(key);
    // Both the missing-key and wrong-type errors go through invalid_arg. A missing "event" for
    // plugin:event|listen reads "invalid args `event` for command `plugin:event|listen`: command
    // plugin:event|listen missing required key event".
    if (it == inv.payload.end()) return fail(invalid_arg(inv, key, "command " + inv.command + " missing required key " + key));
    return *it;
}

Result<std::string> arg_string(const Invocation& inv, const std::string& key) {
    auto value = arg_value(inv, key);
    if (!value) return fail(value.error());
    if (!value->is_string())
        return fail(invalid_arg(inv, key, "invalid type: " + std::string(value->type_name()) + ", expected a string"));
    return value->get<std::string>();
}

Result<bool> arg_bool(const Invocation& inv, const std::string& key) {
    auto value = arg_value(inv, key);
    if (!value) return fail(value.error());
    if (!value->is_boolean())
        return fail(invalid_arg(inv, key, "invalid type: " + std::string(value->type_name()) + ", expected a boolean"));
    return value->get<bool>();
}

// ---- permissions --------------------------------------------------------------------------------

bool glob_match(const std::string& pattern, const std::string& text) {
    // '*' matches any run of characters, including an empty one, and '?' matches one character. On
    // a mismatch the last star absorbs one more character and matching resumes after it. For "a*c"
    // against "abc", 'c' fails at 'b', the star takes 'b', and 'c' then matches.
    std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

static bool any_grant(const std::map<std::string, std::vector<Grant>>& table, const std::string& command,
                      const std::string& window_label) {
    auto it = table.find(command);
    if (it == table.end()) return false;
    for (const auto& grant : it->second) {
        // Grants that are not local never match.
        if (!grant.local) continue;
        for (const auto& pattern : grant.windows)
            if (glob_match(pattern, window_label)) return true;
    }
    return false;
}

bool acl_allows(const Acl& acl, const std::string& command, const std::string& window_label) {
    // A matching deny overrides any allow, and a command with no allow entry is refused.
    return !any_grant(acl.denied, command, window_label) && any_grant(acl.allowed, command, window_label);
}

// ---- Core ---------------------------------------------------------------------------------------

Core::Core(Context context, std::shared_ptr<Backend> backend, CommandHandler handler, SetupHook setup)
    : context_(std::move(context)), backend_(std::move(backend)), handler_(std::move(handler)), setup_(std::move(setup)) {}

bool Core::manage(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(states_mu_);
    // The first value stored for a type is kept; a second manage of the same type returns false
    // and changes nothing.
    return states_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> Core::state(std::type_index type) {
    std::lock_guard lock(states_mu_);
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
}

void Core::invoke(const std::string& window_label, const std::string& command, Json payload, Responder::Send reply) {
    Invocation inv{command, std::move(payload), window_label, App(shared_from_this()), Responder(std::move(reply))};
    // Only "plugin:" commands are checked against the ACL and answered by the built-ins.
    // Everything else goes to the user handler, and a false return from that handler means the
    // command is unknown.
    if (command.starts_with("plugin:")) {
        if (!acl_allows(context_.acl, command, window_label)) {
            inv.responder.reject("Command " + command + " not allowed by ACL");
            return;
        }
        handle_shell_command(inv);
        return;
    }
    if (!handler_ || !handler_(inv)) inv.responder.reject("Command " + command + " not found");
}

void Core::handle_shell_command(Invocation& inv) {
    // The page keeps its own listeners; registering only hands out an id.
    if (inv.command == "plugin:event|listen") {
        auto event = arg_string(inv, "event");
        if (!event) return inv.responder.reject(event.error());
        // The id is handed out before the increment, so each listen gets a new, increasing id.
        return inv.responder.resolve(next_listener_++);
    }
    if (inv.command == "plugin:event|unlisten") return inv.responder.resolve(nullptr);
    if (inv.command == "plugin:event|emit" || inv.command == "plugin:event|emit_to") {
        auto event = arg_string(inv, "event");
        if (!event) return inv.responder.reject(event.error());
        // A missing payload is sent as null. emit_to is handled exactly like emit and reaches
        // every window through the backend.
        auto payload = inv.payload.is_object() && inv.payload.contains("payload") ? inv.payload["payload"] : Json();
        (void)App(shared_from_this()).emit(*event, payload);
        return inv.responder.resolve(nullptr);
    }
    if (inv.command == "plugin:app|version") return inv.responder.resolve(context_.config.version);
    if (inv.command == "plugin:app|name") return inv.responder.resolve(context_.config.product_name);
    if (inv.command == "plugin:app|identifier") return inv.responder.resolve(context_.config.identifier);
    inv.responder.reject("Command " + inv.command + " not found");
}

void Core::dispatch_run_event(RunEvent& event) {
    RunEventHandler handler;
    {
        // The handler is copied under the lock and called outside it, so it can call back into
        // Core without holding run_mu_.
        std::lock_guard lock(run_mu_);
        handler = run_handler_;
    }
    if (handler) handler(App(shared_from_this()), event);
}

void Core::request_exit(std::optional<int> code) {
    auto self = shared_from_this();
    auto task = [self, code] {
        RunEvent event(RunEvent::Kind::ExitRequested, code);
        self->dispatch_run_event(event);
        // An explicit code always quits. Without one, as when the last window closes, the handler
        // can keep the app running by preventing the exit.
        if (code || !event.exit_prevented()) self->backend_->quit(code.value_or(0));
    };
    if (backend_->on_main_thread())
        task();
    else
        (void)backend_->post(task);
}

void Core::last_window_closed() { request_exit(std::nullopt); }

Status Core::on_main(const std::function<void()>& task) {
    if (backend_->on_main_thread()) {
        // Running inline on the main thread avoids waiting for a task that would queue behind the
        // caller.
        task();
        return {};
    }
    struct Wait {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        bool ran = false;
    };
    // Signals when the posted task is destroyed, whether it ran or the loop dropped it.
    struct Notify {
        std::shared_ptr<Wait> wait;
        ~Notify() {
            std::lock_guard lock(wait->mu);
            wait->done = true;
            wait->cv.notify_all();
        }
    };
    auto wait = std::make_shared<Wait>();
    auto notify = std::make_shared<Notify>(wait);
    // Capturing task by reference is valid because this call does not return until the posted
    // lambda has been destroyed.
    bool posted = backend_->post([notify, &task] {
        task();
        notify->wait->ran = true;
    });
    // After the reset, only the posted lambda owns Notify, so done is set exactly when the loop
    // runs or drops the task. A failed post destroys it at once.
    notify.reset();
    if (!posted) return fail("the event loop is gone");
    std::unique_lock lock(wait->mu);
    wait->cv.wait(lock, [&] { return wait->done; });
    // done without ran means the loop discarded the task unrun, as the headless backend does on
    // quit.
    if (!wait->ran) return fail("the event loop is gone");
    return {};
}

int Core::run(RunEventHandler handler) {
    {
        std::lock_guard lock(run_mu_);
        run_handler_ = std::move(handler);
    }
    auto self = shared_from_this();
    // The ready callback runs on the loop's first turn: it runs the setup hook first, then the
    // Ready event. A failing hook ends the process at once with code 1 through _Exit, which skips
    // destructors and atexit handlers.
    int code = backend_->run([self] {
        if (self->setup_) {
            if (auto status = self->setup_(App(self)); !status) {
                std::fprintf(stderr, "error while running setup hook: %s\n", status.error().c_str());
                std::_Exit(1);
            }
        }
        RunEvent ready(RunEvent::Kind::Ready, std::nullopt);
        self->dispatch_run_event(ready);
    });
    // The Exit event carries the code the loop returned, and Application::run may restart after
    // it.
    RunEvent exit(RunEvent::Kind::Exit, code);
    dispatch_run_event(exit);
    return code;
}

// ---- App ----------------------------------------------------------------------------------------

bool App::manage_any(std::type_index type, std::shared_ptr<void> value) const { return core_->manage(type, std::move(value)); }
std::shared_ptr<void> App::state_any(std::type_index type) const { return core_->state(type); }

void App::missing_state(const char* type) {
    std::fprintf(stderr, "state not managed for type %s\n", type);
    std::_Exit(1);
}

const Context& App::context() const { return core_->context(); }

template <class T>
static Result<T> main_call(Core& core, std::function<Result<T>()> fn) {
    // If on_main fails, its error is returned; otherwise fn has run and result holds its answer.
    Result<T> result = fail("the event loop is gone");
    auto status = core.on_main([&] { result = fn(); });
    if (!status) return fail(status.error());
    return result;
}

Status App::build_window(const WindowSpec& spec) const {
    // The duplicate check and the create run in one main-thread task, so no other build can slip
    // in between them.
    return main_call<void>(*core_, [&]() -> Status {
        auto labels = core_->backend().window_labels();
        for (const auto& label : labels)
            if (label == spec.label) return fail("a webview with label `" + spec.label + "` already exists");
        return core_->backend().create_window(spec);
    });
}

std::vector<std::string> App::window_labels() const {
    std::vector<std::string> labels;
    (void)core_->on_main([&] { labels = core_->backend().window_labels(); });
    return labels;
}

bool App::has_window(const std::string& label) const {
    for (const auto& existing : window_labels())
        if (existing == label) return true;
    return false;
}

Status App::show(const std::string& label) const {
    return main_call<void>(*core_, [&] { return core_->backend().show(label); });
}
Status App::unminimize(const std::string& label) const {
    return main_call<void>(*core_, [&] { return core_->backend().unminimize(label); });
}
Status App::focus(const std::string& label) const {
    return main_call<void>(*core_, [&] { return core_->backend().focus(label); });
}
Status App::destroy(const std::string& label) const {
    return main_call<void>(*core_, [&] { return core_->backend().destroy(label); });
}

std::shared_ptr<platform::NativeWindow> App::native_window(const std::string& label) const {
    std::shared_ptr<platform::NativeWindow> window;
    (void)core_->on_main([&] { window = core_->backend().native_window(label); });
    return window;
}

Result<std::vector<Monitor>> App::monitors() const {
    return main_call<std::vector<Monitor>>(*core_, [&] { return core_->backend().monitors(); });
}

bool App::on_main_thread() const { return core_->backend().on_main_thread(); }

Status App::run_on_main(std::function<void()> task) const {
    // Queues the task without waiting; run_on_main_sync waits until it has run.
    if (!core_->backend().post(std::move(task))) return fail("the event loop is gone");
    return {};
}

Status App::run_on_main_sync(std::function<void()> task) const { return core_->on_main(task); }

Status App::emit(const std::string& event, const Json& payload) const {
    // Serialized on the calling thread, so the main-thread task captures only the text.
    std::string text = payload.dump();
    return main_call<void>(*core_, [&] { return core_->backend().emit(event, text); });
}

Status App::set_accessory_policy() const {
    return main_call<void>(*core_, [&] { return core_->backend().set_accessory_policy(); });
}

Status App::create_tray(TraySpec spec) const {
    return main_call<void>(*core_, [&] {
        // The handler is copied out before spec is moved, because argument evaluation order would
        // otherwise leave on_menu_event possibly read after the move.
        auto handler = spec.on_menu_event;
        return core_->backend().create_tray(std::move(spec), std::move(handler));
    });
}

void App::exit(int code) const { core_->request_exit(code); }
// A code is given, so an ExitRequested handler cannot prevent it. Application::run sees
// kRestartCode and restarts the program.
void App::restart() const { core_->request_exit(kRestartCode); }

void App::spawn(std::function<void()> task) const { core_->runtime().spawn(std::move(task)); }
void App::spawn_blocking(std::function<void()> task) const { core_->runtime().spawn_blocking(std::move(task)); }

Result<std::string> App::config_dir() const {
    auto dir = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (!dir) return dir;
    // The identifier is appended to xdg_dir's directory: "/x/.config" and identifier "org.demo"
    // give "/x/.config/org.demo". An xdg_dir error is passed through unchanged.
    return *dir + "/" + context().config.identifier;
}
Result<std::string> App::cache_dir() const {
    auto dir = xdg_dir("XDG_CACHE_HOME", ".cache");
    if (!dir) return dir;
    return *dir + "/" + context().config.identifier;
}

// ---- building and running -----------------------------------------------------------------------

Builder::Builder() = default;

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}
Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}
Builder& Builder::backend(std::shared_ptr<Backend> backend) {
    backend_ = std::move(backend);
    return *this;
}

Result<Application> Builder::build(Context context) {
    // The Core shares backend_ with the builder, while the command handler and setup hook are
    // moved into it.
    if (!backend_) return fail("no backend");
    // Where a restart finds the program, known before anything can replace the file.
    (void)program_path();
    auto backend = backend_;
    auto core = std::make_shared<Core>(std::move(context), backend, std::move(handler_), std::move(setup_));
    App app(core);
    // Plugins come before the display is opened, so a second launch hands over even without one.
    for (const auto& plugin : plugins_) {
        // Plugins initialize in the order they were added. The first failure stops the build, and
        // the backend is never initialized.
        if (auto status = plugin->initialize(app); !status)
            return fail("failed to initialize plugin `" + plugin->name() + "`: " + status.error());
    }
    if (auto status = backend->init(*core); !status) return fail(status.error());
    return Application(core);
}

int Application::run(RunEventHandler handler) {
    int code = core_->run(std::move(handler));
    // The restart happens after the loop has ended and the Exit event has been dispatched.
    if (code == kRestartCode) restart_program();
    return code;
}

}  // namespace shell
