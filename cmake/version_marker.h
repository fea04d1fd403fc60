#pragma once
// The version this executable declares in its version marker (version_marker.cpp).

#include <string_view>

namespace veldrake {

// The text after the marker in this executable's own marker bytes, e.g. "0.4.0".
std::string_view declared_program_version();

}  // namespace veldrake
