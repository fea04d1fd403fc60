#pragma once
// Whether a release's program starts on this machine: before it may replace the running program, it runs
// once in its check mode, which loads it completely and prints the version it declares. A program built for
// another processor, or one that needs a library this machine lacks, is caught here and never installed.

#include <chrono>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace shell::plugins {

// The one argument that makes the program print its declared version and end, touching nothing else.
inline constexpr std::string_view kCheckReleaseArgument = "--check-release";

// Loading the program and binding all its symbols takes well under a second, a sanitized build included;
// 15 s leave room for a cold disk and a busy machine, while a program that hangs holds the update thread,
// which does nothing else, only briefly.
inline constexpr std::chrono::seconds kProgramCheckLimit{15};

// Runs `program` once with --check-release: the dynamic loader binding every symbol at start, no display,
// bus, home, settings folder or input, in a session of its own that is ended as a whole once it is done or
// `limit` has passed. Success only when it exits with 0 having printed exactly `version` and a line end;
// else an error that says why, with the first line the program wrote to its error output.
Status check_program_starts(const std::string& program, const SemVer& version,
                            std::chrono::milliseconds limit = kProgramCheckLimit);

}  // namespace shell::plugins
