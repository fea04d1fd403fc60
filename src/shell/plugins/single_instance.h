#pragma once
// One running instance per user: a second launch hands its arguments and working directory to the
// running one over a local socket and ends with exit code 0. The socket lives in this user's runtime
// folder (shell/runtime_dir.h), and every launch looks in each folder an instance could listen in.

#include <functional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace shell::plugins {

class SingleInstance : public Plugin {
public:
    // Called on a worker of the async runtime, never on the main thread.
    using Callback = std::function<void(const App&, std::vector<std::string> args, std::string cwd)>;
    explicit SingleInstance(Callback callback);
    std::string name() const override { return "single-instance"; }
    Status initialize(const App& app) override;

private:
    Callback callback_;
};

}  // namespace shell::plugins
