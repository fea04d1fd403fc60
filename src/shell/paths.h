#pragma once
#include <string>

#include "shell/shell.h"

namespace shell {

// $var when set and absolute, else <home>/<fallback> (XDG base directories). An error when neither
// applies: without a home folder nothing may land under "/".
Result<std::string> xdg_dir(const char* var, const char* fallback);

// The program file this process was started from, as found on the first call (made while the
// application is built, before an update can rename a new program over it); empty when unknown.
const std::string& program_path();

}  // namespace shell
