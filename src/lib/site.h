#pragma once
// Site links: pages open the product's web site in the default browser, never inside a program window.

#include "shell/shell.h"

namespace veldrake {

// Opens the site address followed by `path` (beginning with "/", without "//"); answers at once with
// null, "bad path", an argument error or the opener's error text.
void open_site(shell::Invocation& inv);

}  // namespace veldrake
