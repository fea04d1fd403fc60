#pragma once
// Release-making for the updater tests: minisign keys made at test time, signatures, packages written
// with libarchive, and a folder this process may not write in.

#include <linux/capability.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace updater_test {

namespace fs = std::filesystem;

// A program file in miniature: it declares `version` as the build does and, started with --check-release
// as the updater does before it installs a release, prints that version and ends; `rest` follows.
inline std::string program_of(const std::string& version, const std::string& rest = "") {
    return "#!/bin/sh\n# veldrake.program-version=" + version + "\n[ \"$1\" = --check-release ] && echo " + version +
           " && exit 0\n" + rest;
}

// The installed program before an update, and the one a release brings.
inline const std::string kOld = program_of("0.3.0", "echo old\n");
inline const std::string kNew = program_of("0.4.0", "echo new\n");

// A fresh, empty folder under the system's temporary folder.
fs::path temp_folder(const std::string& name);
std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& text);
// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder);
std::string base64(const std::string& bytes);

// A minisign key pair made with Debian's minisign (no password).
struct SigningKey {
    fs::path pub, secret;
    std::string pub_text() const { return read_file(pub); }
};
SigningKey make_key(const fs::path& folder);

struct SignOptions {
    std::optional<std::string> comment = "VELDRAKE 0.4.0";  // the trusted comment; none: minisign's own
    bool legacy = false;                                    // "Ed" rather than pre-hashed "ED"
};
// The text of the .minisig file that signs `file`.
std::string sign(const SigningKey& key, const fs::path& file, const SignOptions& options = {});

// Runs a tool (argv[0] looked up in PATH) to its end; throws unless it exits with 0.
void run_tool(std::vector<std::string> argv);

struct Entry {
    enum class Kind { File, Directory, Symlink, Hardlink };
    std::string name;
    std::string content;  // the link target for links
    Kind kind = Kind::File;
    int mode = 0755;
};
// A gzip'd tar of the entries, in order.
void write_package(const fs::path& path, const std::vector<Entry>& entries);

// The folder's write bits cleared and, for root, the power to ignore them dropped on this thread.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(fs::path folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
    fs::path folder_;
    fs::perms perms_;
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps_[2] = {};
};

}  // namespace updater_test
