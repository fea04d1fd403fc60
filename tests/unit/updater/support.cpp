/*
 * Builds the fixtures the updater tests need: fresh temporary folders, whole-file reads and
 * writes, Base64 text, minisign key pairs and signatures, and gzip'd tar packages written with
 * libarchive. Every external program goes through run_tool: make_key and sign both call it, and
 * sign then reads back the .minisig file that minisign leaves beside the signed file.
 * ReadOnlyFolder is a scope guard. Its constructor clears the folder's write bits and drops
 * CAP_DAC_OVERRIDE from this thread's effective set. Its destructor puts the capabilities back
 * first and then the saved permissions.
 */
#include "unit/updater/support.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

// Handed to posix_spawnp, so each tool runs with this process's environment.
extern char** environ;

namespace updater_test {

// argv is taken by value because posix_spawnp wants non-const char*, and the pointers in args
// point into these strings, so the copy must live until the spawn is done. Stdin and stdout go to
// /dev/null, while stderr stays connected so a failing tool's message reaches the test log.
void run_tool(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    // posix_spawnp needs the argument array to end with a null pointer.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A tool that tries to read input gets end of file at once instead of waiting on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp returns an error number rather than setting errno. When it fails, pid is not
    // valid, and the short-circuit in the check below keeps waitpid from being called with it.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Throws if the spawn fails, if waitpid fails, if the child is ended by a signal, or if it
    // exits with anything but 0.
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed");
}

// mkdtemp makes the folder with a unique random suffix in place of the six X's, for example
// temp_directory_path()/veldrake-updater-Ab12Cd for the name "updater". It fails rather than reuse
// a name that already exists.
fs::path temp_folder(const std::string& name) {
    std::string pattern = (fs::temp_directory_path() / ("veldrake-" + name + "-XXXXXX")).string();
    // mkdtemp writes the chosen name into pattern's own buffer, which is why pattern is what gets
    // returned.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// A missing or unreadable file gives an empty string rather than an exception. The trickle test
// relies on this while it polls for a log that may not exist yet.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Any earlier failure, including a failed open, leaves the stream failed. One check after flush
// therefore covers opening, writing and flushing.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// directory_iterator yields entries in no set order, so the names are sorted to compare equal to
// expected vectors. Dot-names are included, which lets the tests see leftover temporary files.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ENCODED_LEN counts the terminating NUL that sodium_bin2base64 writes. Three bytes give a buffer
// of 5, trimmed to 4 characters. Empty input gives 1, trimmed to "".
std::string base64(const std::string& bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return text;
}

// -G makes a key pair, -W skips the password, and -f overwrites existing key files. Calling this
// twice on one folder therefore replaces the pair.
SigningKey make_key(const fs::path& folder) {
    fs::create_directories(folder);
    SigningKey key{folder / "key.pub", folder / "key.sec"};
    run_tool({"minisign", "-G", "-W", "-f", "-p", key.pub.string(), "-s", key.secret.string()});
    return key;
}

// The signature goes to file + ".minisig". Signing the same file again overwrites it, and the file
// stays on disk beside the package.
std::string sign(const SigningKey& key, const fs::path& file, const SignOptions& options) {
    fs::path signature = file.string() + ".minisig";
    std::vector<std::string> argv{"minisign", "-S",          "-s", key.secret.string(),
                                  "-m",       file.string(), "-x", signature.string()};
    // Without -t, minisign writes its own trusted comment.
    if (options.comment) argv.insert(argv.end(), {"-t", *options.comment});
    if (options.legacy) argv.push_back("-l");
    run_tool(argv);
    return read_file(signature);
}

void write_package(const fs::path& path, const std::vector<Entry>& entries) {
    // unique_ptr frees the writer on every path, including each throw below.
    std::unique_ptr<archive, int (*)(archive*)> writer(archive_write_new(), archive_write_free);
    archive* a = writer.get();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // Nothing is written until open succeeds, and libarchive's message becomes the exception text.
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    for (const auto& item : entries) {
        // Each entry is freed at the end of its loop pass, after its header has been written.
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.name.c_str());
        // The mode is applied to every kind, links included; it defaults to 0755.
        archive_entry_set_perm(entry.get(), item.mode);
        switch (item.kind) {
            case Entry::Kind::File:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                // Only regular files get a size. Directories and symlinks carry no data.
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
                break;
            case Entry::Kind::Directory:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case Entry::Kind::Symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), item.content.c_str());
                break;
            // A hardlink is a regular-file header with no size set, naming an earlier member as
            // its target, so no data follows it.
            case Entry::Kind::Hardlink:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink(entry.get(), item.content.c_str());
                break;
        }
        if (archive_write_header(a, entry.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
        // Data is written only for File entries with content. An empty file needs nothing after
        // its header.
        if (item.kind == Entry::Kind::File && !item.content.empty() &&
            archive_write_data(a, item.content.data(), item.content.size()) < 0)
            throw std::runtime_error(archive_error_string(a));
    }
    // Close writes the remaining output and the gzip trailer; a failure there would otherwise
    // leave a broken package unreported.
    if (archive_write_close(a) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
}

// perms_ reads folder_ in its initializer, which works only because folder_ is declared, and so
// initialized, first.
ReadOnlyFolder::ReadOnlyFolder(fs::path folder)
    : folder_(std::move(folder)), perms_(fs::status(folder_).permissions()) {
    // Leaves r-x for everyone (0555), so not even the owner can create or rename entries in the
    // folder.
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Capabilities belong to the thread: only this test's thread loses the override.
    if (::syscall(SYS_capget, &header_, caps_) != 0) throw std::runtime_error("capget failed");
    // With version 3 of the header, capget and capset exchange two data words. CAP_DAC_OVERRIDE is
    // bit 1, so it sits in word 0.
    __user_cap_data_struct reduced[2] = {caps_[0], caps_[1]};
    // Only the effective bit is cleared. It stays permitted, which lets the destructor raise it
    // again.
    reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    if (::syscall(SYS_capset, &header_, reduced) != 0) throw std::runtime_error("capset failed");
}

// The capset result is discarded, so a failure here raises nothing.
ReadOnlyFolder::~ReadOnlyFolder() {
    (void)::syscall(SYS_capset, &header_, caps_);
    // Restoring the saved bits lets TearDown's remove_all delete entries inside the folder again.
    fs::permissions(folder_, perms_);
}

}  // namespace updater_test
