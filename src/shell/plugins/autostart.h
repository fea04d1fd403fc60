#pragma once
// Login item: an XDG autostart entry that starts the program with fixed arguments.

#include <string>
#include <vector>

#include "shell/shell.h"

namespace shell::plugins {

class Autostart : public Plugin {
public:
    explicit Autostart(std::vector<std::string> launch_args);
    std::string name() const override { return "autostart"; }
    // Registers itself in the state registry: app.state<Autostart>().
    Status initialize(const App& app) override;

    Result<bool> is_enabled() const;
    Status enable() const;
    Status disable() const;

private:
    std::vector<std::string> args_;
    std::string entry_path_;  // ~/.config/autostart/<identifier>.desktop
};

}  // namespace shell::plugins
