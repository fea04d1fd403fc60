#pragma once
// The data command: a page asks for a data file by its data path and gets the parsed document.

#include "shell/shell.h"

namespace veldrake {

// Reads `path`, runs the cached fetch on the blocking pool and answers with the document (object
// members in ascending byte order of their keys) or the fetch's error text. Runs as a task of the
// async runtime.
void wall_data(shell::Invocation inv);

}  // namespace veldrake
