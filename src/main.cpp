#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "lib/entry.h"
#include "shell/plugins/program_check.h"
#include "version_marker.h"

int main(int argc, char** argv) {
    // The updater's check that a release starts on this machine: every library loaded, the declared version
    // printed, and nothing else touched; no clean-up runs.
    if (argc == 2 && argv[1] == shell::plugins::kCheckReleaseArgument) {
        auto version = veldrake::declared_program_version();
        bool printed = std::fwrite(version.data(), 1, version.size(), stdout) == version.size() &&
                       std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
        std::_Exit(printed ? 0 : 1);
    }
    veldrake::app_main();
}
