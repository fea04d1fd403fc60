#pragma once
// One running instance per user: a second launch hands its arguments and working directory to the
// running one over a local socket and ends with exit code 0.

#include <sys/types.h>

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

    // "/tmp/<identifier>_si.sock" with every "." and "-" of the identifier written as "_".
    static std::string socket_path(const std::string& identifier);
    // Where a user listens instead when another user's file holds the shared path.
    static std::string user_socket_path(const std::string& identifier, uid_t uid);
    // The user's own lock that serialises finding a running instance and becoming one.
    static std::string lock_path(const std::string& identifier, uid_t uid);

private:
    Callback callback_;
};

}  // namespace shell::plugins
