#pragma once
// A release package: a gzip'd tar that holds the program file at its top level, under the installed
// program's file name. Installing it replaces the program file in one rename, so the file on disk is
// always either the old program or the new one.

#include <cstdint>
#include <string>

#include "shell/shell.h"

namespace shell::plugins {

// Takes the program file out of `package` into a new file beside `program` (same mode bits, flushed to
// disk) and renames it over `program`. A package that names an entry outside its top folder (an
// absolute name or a ".." step), holds the program file twice, not as a regular file, larger than
// `max_size` or not at all is refused; on every failure `program` is left as it was and nothing of the
// attempt stays behind.
Status install_package(const std::string& package, const std::string& program, std::uint64_t max_size);

}  // namespace shell::plugins
