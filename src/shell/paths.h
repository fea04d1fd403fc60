#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace shell {

// $var when set and absolute, else <home>/<fallback> (XDG base directories). An error when neither
// applies: without a home folder nothing may land under "/".
Result<std::string> xdg_dir(const char* var, const char* fallback);

// Which file a path names: the same device and inode are the same file, whatever was renamed meanwhile.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The file at `path` (links followed); an error naming the path when there is none.
Result<FileIdentity> file_identity(const std::string& path);

// The program file this process was started from, as found on the first call (made while the
// application is built, before an update can rename a new program over it); empty when unknown. Never
// the "<path> (deleted)" that the system names an image whose file has been replaced.
const std::string& program_path();
// The image this process runs, as found with program_path(); none when unknown.
const std::optional<FileIdentity>& program_identity();

// The mkstemp template of a file that an update or a restart writes beside `program` (`kind`
// "download", "new" or "restore"): hidden, and naming this process, so that a later run can tell what
// a run that ended left behind.
std::string update_file_template(const std::string& program, std::string_view kind);

}  // namespace shell
