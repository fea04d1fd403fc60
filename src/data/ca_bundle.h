#pragma once
// The trusted root certificates carried inside the program (PEM), placed by the build.

#include <string_view>

namespace veldrake::data {

std::string_view ca_bundle();

}  // namespace veldrake::data
