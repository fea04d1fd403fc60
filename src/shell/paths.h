#pragma once
#include <string>

#include "shell/shell.h"

namespace shell {

// $var when set and absolute, else <home>/<fallback> (XDG base directories). An error when neither
// applies: without a home folder nothing may land under "/".
Result<std::string> xdg_dir(const char* var, const char* fallback);

}  // namespace shell
