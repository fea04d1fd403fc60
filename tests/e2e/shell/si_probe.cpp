// A program with the single-instance plugin: `si_probe IDENTIFIER OUT [ARGS...]`. A launch that becomes
// the instance appends {"listening": pid} to OUT, then each hand-over it receives as one JSON line; later
// launches hand over and end inside the plugin. A hand-over carrying "--restart" restarts the instance
// the way an installed update does.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "shell/plugins/single_instance.h"
#include "support/headless_app.h"

namespace {

void append(const std::string& out, const shell::Json& line) {
    std::ofstream(out, std::ios::app) << line.dump() + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string out = argv[2];
    shell::Context context = testing_support::test_context();
    context.config.identifier = argv[1];
    auto plugin = std::make_shared<shell::plugins::SingleInstance>(
        [out](const shell::App& app, std::vector<std::string> args, std::string cwd) {
            append(out, {{"args", args}, {"cwd", cwd}, {"main", app.on_main_thread()}, {"pid", ::getpid()}});
            if (std::find(args.begin(), args.end(), "--restart") != args.end()) app.restart();
        });
    testing_support::HeadlessApp app({.context = context, .plugins = {plugin}, .restart_reexecutes = true});
    append(out, {{"listening", ::getpid()}});
    std::printf("listening\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
