#pragma once
// A release package: a gzip'd tar that holds the program file at its top level, under the installed
// program's file name ("veldrake" or "./veldrake", as `tar -C dir veldrake` and `tar -C dir .` write it).
// Installing it replaces the program file in one rename, so the file on disk is always either the old
// program or the new one; the new program must first have started here (program_check.h).

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/paths.h"
#include "shell/plugins/program_check.h"
#include "shell/shell.h"

namespace shell::plugins {

// What the build places in the program file, followed by the program's version: the updater reads a
// release's version from the file itself, without running it.
inline constexpr std::string_view kVersionMarker = "veldrake.program-version=";

// The version that a program file declares; an error when it declares none, or two that differ.
Result<SemVer> declared_version(std::span<const char> program);

// Success when the file at `program` is still `ours`; else an error saying that it was replaced meanwhile
// (it is someone else's to keep, never the updater's to overwrite) or is gone.
Status is_program_file(const std::string& program, const FileIdentity& ours);

// Takes the program file out of the package open at `package` into a new file beside `program` (same
// mode bits, flushed to disk), runs it once to see it start (check_program_starts, within `start_limit`)
// and renames it over `program`. A package that names an entry outside its top folder (an absolute name
// or a ".." step), holds the program file twice, not as a regular file, larger than `max_size` or not at
// all, whose program file does not declare `version` or does not start here and print it, is refused; so
// is every package once the file at `program` is no longer `ours`. On every failure `program` is left as
// it was and nothing of the attempt stays behind.
Status install_package(int package, const std::string& program, const FileIdentity& ours, std::uint64_t max_size,
                       const SemVer& version, std::chrono::milliseconds start_limit = kProgramCheckLimit);

// Removes the files that updates of runs no longer alive left beside `program`; files of live
// processes, of other users and of other names stay.
void remove_update_leftovers(const std::string& program);

}  // namespace shell::plugins
