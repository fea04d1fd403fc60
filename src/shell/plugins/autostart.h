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

    // The entry's Exec value: program and arguments quoted and escaped for a desktop entry file.
    static std::string exec_line(const std::string& program, const std::vector<std::string>& args);

private:
    std::vector<std::string> args_;
    std::string name_;
    std::string entry_path_;  // ~/.config/autostart/<identifier>.desktop; empty without a home folder
};

}  // namespace shell::plugins
