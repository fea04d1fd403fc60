// The program's version, placed in the executable in the form the updater reads from a release's program
// file without running it, and printed by the program's check mode once it has started.

#include "version_marker.h"

#include <array>
#include <cstddef>

#include "shell/plugins/update_package.h"

namespace {

constexpr std::string_view kVersion = VELDRAKE_PROGRAM_VERSION;

constexpr auto marker() {
    std::array<char, shell::plugins::kVersionMarker.size() + kVersion.size() + 1> text{};
    std::size_t at = 0;
    for (char c : shell::plugins::kVersionMarker) text[at++] = c;
    for (char c : kVersion) text[at++] = c;
    return text;
}

[[gnu::used]] constexpr auto kMarker = marker();

}  // namespace

std::string_view veldrake::declared_program_version() {
    return {kMarker.data() + shell::plugins::kVersionMarker.size(), kVersion.size()};
}
