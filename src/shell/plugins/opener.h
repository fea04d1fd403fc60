#pragma once
// Opens addresses in the user's default browser.

#include <optional>
#include <string>

#include "shell/shell.h"

namespace shell::plugins {

class Opener : public Plugin {
public:
    std::string name() const override { return "opener"; }
    // Registers itself in the state registry: app.state<Opener>().
    Status initialize(const App& app) override;
    // Starts the system's open command for the URL and does not wait for it.
    Status open_url(const std::string& url, const std::optional<std::string>& with = std::nullopt) const;
};

}  // namespace shell::plugins
