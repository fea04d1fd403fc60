// A program that restarts itself after its file was replaced by one that cannot start, as after an update
// that installed a broken release. Started with the path of a marker file: the first run (no marker yet)
// builds the shell on the in-memory backend, puts a file of garbage at its own path and asks for a restart;
// the run that follows (marker present) prints its process id and its program path, and ends with 0.
// Started with "path" (or "replaced") and its absolute path as argv[0], it prints its program path (once it
// has replaced its own file).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "shell/backends/headless/headless.h"
#include "shell/paths.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // Or it prints its program path; given "replaced", once its own file has been replaced.
    if (std::string(argv[1]) == "path" || std::string(argv[1]) == "replaced") {
        std::string self = argv[0], other = self + ".other";
        if (std::string(argv[1]) == "replaced") {
            std::ofstream(other) << "another file\n";
            if (std::rename(other.c_str(), self.c_str()) != 0) return 3;
        }
        std::printf("%s\n", shell::program_path().c_str());
        return 0;
    }
    std::string marker = argv[1];
    if (::access(marker.c_str(), F_OK) == 0) {
        std::printf("%d %s\n", static_cast<int>(::getpid()), shell::program_path().c_str());
        return 0;
    }
    shell::Builder builder;
    builder.backend(std::make_shared<shell::HeadlessBackend>());
    builder.setup([marker](const shell::App& app) -> shell::Status {
        const std::string& program = shell::program_path();
        std::string broken = program + ".broken";
        std::ofstream(marker) << "restarted\n";
        std::ofstream(broken, std::ios::binary) << "not a program\x01\x02\x03";
        if (::chmod(broken.c_str(), 0755) != 0 || std::rename(broken.c_str(), program.c_str()) != 0)
            return shell::fail("cannot replace " + program);
        app.restart();
        return {};
    });
    auto application = builder.build(shell::Context{});
    if (!application) {
        std::fprintf(stderr, "%s\n", application.error().c_str());
        return 3;
    }
    application->run([](const shell::App&, shell::RunEvent&) {});
    return 4;
}
