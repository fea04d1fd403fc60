#pragma once
// Where this user's runtime files live (the single-instance socket and lock, the tray's icon folders): only
// in folders nobody else can enter or write, found by one rule whatever environment a launch comes from
// (a login session, a terminal, su, cron), so launches of one user always look in the same places and
// nothing another user creates, and no unusable variable, keeps the program from starting.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace shell {

struct RuntimeFolder {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    std::pair<dev_t, ino_t> key() const { return {dev, ino}; }
};

// The user's private folder under /tmp, for when no runtime folder serves: "/tmp/<identifier>_si.<uid>"
// with every "." and "-" of the identifier written as "_". When another user holds that name, a fresh
// "<folder>.XXXXXX" beside it serves instead.
std::string tmp_runtime_folder(const std::string& identifier);

// Every folder this user's runtime files may be in, in the order new files prefer them: $XDG_RUNTIME_DIR,
// then the standard /run/user/<uid>, each only when it is an absolute path to a folder of this user's that
// nobody else may enter (0700); then the user's private folders under /tmp named after `tmp_folder` (the
// plain one and those made beside it while another user held its name). A folder counts once.
std::vector<RuntimeFolder> runtime_folders(const std::string& tmp_folder);

// Makes the user's private folder under /tmp: `tmp_folder` itself, else a fresh one beside it.
Status make_tmp_runtime_folder(const std::string& tmp_folder);

// The folder for a new runtime file: the first of runtime_folders, made under /tmp when there is none.
Result<std::string> runtime_dir(const std::string& identifier);

}  // namespace shell
