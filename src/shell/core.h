#pragma once
// The shell's shared core behind every App handle.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "shell/backend.h"
#include "shell/runtime.h"
#include "shell/shell.h"

namespace shell {

class Core : public BackendHost, public std::enable_shared_from_this<Core> {
public:
    Core(Context context, std::shared_ptr<Backend> backend, CommandHandler handler, SetupHook setup);

    const Context& context() const override { return context_; }
    void invoke(const std::string& window_label, const std::string& command, Json payload,
                Responder::Send reply) override;
    void last_window_closed() override;

    Backend& backend() { return *backend_; }
    Runtime& runtime() { return runtime_; }

    bool manage(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<void> state(std::type_index type);

    // Raises an exit request on the main thread; without a code the handler may prevent it.
    void request_exit(std::optional<int> code);
    int run(RunEventHandler handler);

    // Runs `task` on the main thread and waits; at once when already there.
    Status on_main(const std::function<void()>& task);

private:
    void handle_shell_command(Invocation& inv);
    void dispatch_run_event(RunEvent& event);

    Context context_;
    std::shared_ptr<Backend> backend_;
    CommandHandler handler_;
    SetupHook setup_;
    Runtime runtime_;

    std::mutex states_mu_;
    std::map<std::type_index, std::shared_ptr<void>> states_;

    std::mutex run_mu_;
    RunEventHandler run_handler_;
    std::atomic<int> next_listener_{1};
};

// Whether the calling window may use a shell command ("plugin:<module>|<command>").
bool acl_allows(const Acl& acl, const std::string& command, const std::string& window_label);
bool glob_match(const std::string& pattern, const std::string& text);

}  // namespace shell
