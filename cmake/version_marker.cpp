// The program's version, placed in the executable in the form the updater reads from a release's program
// file without running it.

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
