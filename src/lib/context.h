#pragma once
// The built-in context: configuration, page files, icon, package information, page scripts and
// permissions, assembled from constants.

#include "shell/context.h"

namespace veldrake {

// The packed page files (generated from dist/ at build time).
shell::EmbeddedFiles embedded_files();

shell::Context build_context(shell::EmbeddedFiles files);

// Body of the start-up thread: builds the context from `files` into `slot`.
void context_thread_body(shell::EmbeddedFiles files, shell::Context* slot);

}  // namespace veldrake
