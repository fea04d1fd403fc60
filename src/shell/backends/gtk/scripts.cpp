/*
 * Copies the four script constants into a list of strings, kCore first, kUpdater last.
 */
#include "shell/scripts.h"

namespace shell::scripts {

std::vector<std::string> global_scripts() {
    return {std::string(kCore), std::string(kAutostart), std::string(kOpener), std::string(kUpdater)};
}

}  // namespace shell::scripts
