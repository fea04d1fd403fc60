// A program with the single-instance plugin: `si_probe IDENTIFIER OUT [ARGS...]`. The first launch
// prints "listening" and appends each hand-over it receives to OUT as one JSON line; later launches
// hand over and end inside the plugin.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "shell/plugins/single_instance.h"
#include "support/headless_app.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string out = argv[2];
    shell::Context context = testing_support::test_context();
    context.config.identifier = argv[1];
    auto plugin = std::make_shared<shell::plugins::SingleInstance>(
        [out](const shell::App& app, std::vector<std::string> args, std::string cwd) {
            shell::Json line = {{"args", args}, {"cwd", cwd}, {"main", app.on_main_thread()}};
            std::ofstream(out, std::ios::app) << line.dump() + "\n";
        });
    testing_support::HeadlessApp app({.context = context, .plugins = {plugin}});
    std::printf("listening\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
