#pragma once
#include <string>

namespace shell {

// $var when set and absolute, else $HOME/<fallback> (XDG base directories).
std::string xdg_dir(const char* var, const char* fallback);

}  // namespace shell
