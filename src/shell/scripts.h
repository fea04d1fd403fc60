#pragma once
// The shell's published page scripts: the bridge object (`window.__SHELL__`) and the parts the
// login-item, opener and updater plugins add to it.

#include <string>
#include <string_view>
#include <vector>

namespace shell::scripts {

extern const std::string_view kCore;
extern const std::string_view kAutostart;
extern const std::string_view kOpener;
extern const std::string_view kUpdater;

// The four scripts in the order every page must receive them: the core script first.
std::vector<std::string> global_scripts();

}  // namespace shell::scripts
