/*
 * Installs a downloaded update package in place of the program file. It reads a gzip'd tar from a
 * descriptor and copies the single top-level entry named like the program file into a temporary
 * file in the same folder. It then checks the version declared inside that copy and that the copy
 * starts, and finally renames it over the program. Before reading and again just before renaming,
 * it compares the program file's identity with the one the caller recorded, so a file replaced
 * meanwhile is not overwritten. remove_update_leftovers deletes update files of processes that no
 * longer run, recognised by the name pattern that update_file_pid parses.
 */
#include "shell/plugins/update_package.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "shell/plugins/owned_file.h"
#include "shell/plugins/updater.h"

namespace shell::plugins {

namespace {

std::string error_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The kinds an update file's name may carry after the program's name; update_file_pid tries them
// in this order.
const std::string_view kKinds[] = {"download", "new", "restore"};

// The process id in an update file's name ".<member>.<kind>-<pid>-XXXXXX"; 0 when it is not one.
pid_t update_file_pid(std::string_view name, std::string_view member) {
    if (!name.starts_with('.') || !name.substr(1).starts_with(member)) return 0;
    name.remove_prefix(1 + member.size());
    for (auto kind : kKinds) {
        // A kind that does not match exactly and is not followed by '-' is skipped; the first kind
        // that matches decides alone.
        if (name.size() < kind.size() + 2 || name[0] != '.' || name.substr(1, kind.size()) != kind ||
            name[kind.size() + 1] != '-')
            continue;
        auto rest = name.substr(kind.size() + 2);
        pid_t pid = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
        // After the digits there must be a '-' and exactly six more characters, what a template's
        // XXXXXX became. For example, member "app" with ".app.new-1234-aB3xYz" leaves rest
        // "1234-aB3xYz"; the digits end at "-aB3xYz", which is 7 characters, so 1234 is returned.
        bool tail = end != rest.data() + rest.size() && *end == '-' && rest.data() + rest.size() - end == 7;
        // A missing number, one too large for pid_t, zero or a wrong tail all give 0, which
        // callers take as not an update file.
        return ec == std::errc() && pid > 0 && tail ? pid : 0;
    }
    return 0;
}

// Lets unique_ptr free the libarchive reader on every return path of install_package.
struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

// The entry's name inside the package's folder, without the "./" steps that `tar -C dir .` puts before
// it; "." for the folder itself (written "./" or "."); empty when it leaves the folder.
std::string contained_name(std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    if (name.empty() || name == ".") return ".";
    if (name.front() == '/') return {};
    std::string_view rest = name;
    // Every component is checked, so "./bin/../x" becomes "bin/../x" and then empty at its second
    // component; a component such as "..x" passes.
    while (!rest.empty()) {
        auto slash = rest.find('/');
        if (rest.substr(0, slash) == "..") return {};
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return std::string(name);
}

// The bytes a version may hold after the marker; declared_version's scan stops at the first other
// byte.
bool is_version_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
           c == '+';
}

// Unmaps only after a successful mmap; size is set before mapping so the destructor unmaps the
// same length.
struct Mapping {
    void* data = MAP_FAILED;
    std::size_t size = 0;
    ~Mapping() {
        if (data != MAP_FAILED) ::munmap(data, size);
    }
};

// Retries on EINTR and after short writes; a write of 0 bytes is treated as failure rather than
// looping.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

Status copy_entry(archive* a, int out, std::uint64_t max_size) {
    std::uint64_t total = 0;
    char buffer[64 * 1024];
    for (;;) {
        // Holes of a sparse entry come as zeros and count towards the size.
        la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
        if (n == 0) return {};
        if (n < 0) return fail(std::string("the package is damaged: ") + archive_error_string(a));
        // The total is checked before writing, so no more than max_size bytes reach the file. With
        // max_size 100 and two 64-byte chunks, the second brings the total to 128 and fails
        // unwritten.
        total += static_cast<std::uint64_t>(n);
        if (total > max_size) return fail("the program file in the package is too large");
        if (!write_all(out, buffer, static_cast<std::size_t>(n)))
            return fail(error_text("cannot write the new program file"));
    }
}

Result<SemVer> declared_program_version(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(error_text("cannot read the new program file"));
    Mapping map;
    map.size = static_cast<std::size_t>(info.st_size);
    // mmap rejects a length of 0, so an empty file goes straight to declared_version, which finds
    // no marker and fails.
    if (map.size == 0) return declared_version({});
    map.data = ::mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map.data == MAP_FAILED) return fail(error_text("cannot read the new program file"));
    // The SemVer is built before map is destroyed, so unmapping happens only after the scan.
    return declared_version({static_cast<const char*>(map.data), map.size});
}

}  // namespace

Result<SemVer> declared_version(std::span<const char> program) {
    std::string_view text(program.data(), program.size());
    std::optional<SemVer> found;
    // Searching again from at + 1 lets overlapping occurrences of the marker each be tried.
    for (auto at = text.find(kVersionMarker); at != std::string_view::npos; at = text.find(kVersionMarker, at + 1)) {
        auto start = at + kVersionMarker.size();
        auto end = start;
        while (end < text.size() && end - start < 256 && is_version_char(text[end])) ++end;
        // The marker's text without a version after it (the reader's own, in the program) declares nothing.
        auto version = parse_version(text.substr(start, end - start));
        if (!version) continue;
        // Repeats of one version pass; only two differing versions fail.
        if (found && !same_version(*found, *version))
            return fail("the program file declares two versions, " + version_text(*found) + " and " +
                        version_text(*version));
        found = std::move(*version);
    }
    if (!found) return fail("the program file declares no version");
    return *found;
}

Status is_program_file(const std::string& program, const FileIdentity& ours) {
    auto found = file_identity(program);
    if (!found) return fail(found.error());
    if (*found != ours) return fail("the program file " + program + " was replaced meanwhile");
    return {};
}

void remove_update_leftovers(const std::string& program) {
    auto slash = program.rfind('/');
    if (slash == std::string::npos) return;
    // A program in the root folder gets "/" rather than an empty folder name.
    std::string folder = slash == 0 ? "/" : program.substr(0, slash);
    std::string_view member = std::string_view(program).substr(slash + 1);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return;
    while (dirent* entry = ::readdir(dir.get())) {
        pid_t pid = update_file_pid(entry->d_name, member);
        // This process's own update files are left alone, since it may be using them.
        if (pid == 0 || pid == ::getpid()) continue;
        // Only our own regular files: never what a link points at, never another user's.
        struct stat info {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        // Signal 0 only tests whether the process exists; EPERM means it lives under another user,
        // so only ESRCH lets the file go.
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        (void)::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
    }
}

Status install_package(int package, const std::string& program, const FileIdentity& ours, std::uint64_t max_size,
                       const SemVer& version, std::chrono::milliseconds start_limit) {
    auto slash = program.rfind('/');
    // A path ending in '/' names no file, and one without a slash gives no folder for the
    // temporary file.
    if (slash == std::string::npos || slash + 1 == program.size()) return fail("the program's path is not absolute");
    std::string folder = slash == 0 ? "/" : program.substr(0, slash);
    std::string member = program.substr(slash + 1);
    struct stat installed {};
    if (::stat(program.c_str(), &installed) != 0) return fail(error_text("cannot find the program file " + program));
    if (!S_ISREG(installed.st_mode)) return fail("the program file " + program + " is not a regular file");
    // The new file takes its mode bits from ours, never from a file that took its place.
    if (auto status = is_program_file(program, ours); !status) return status;

    // Reading starts at the package's first byte, wherever the descriptor's offset was left.
    if (::lseek(package, 0, SEEK_SET) != 0) return fail(error_text("cannot read the package"));
    std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    if (!reader) return fail("out of memory");
    archive* a = reader.get();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    if (archive_read_open_fd(a, package, 64 * 1024) != ARCHIVE_OK)
        return fail(std::string("the package is not a gzip'd tar: ") + archive_error_string(a));

    // Declared before out, so on an early return the descriptor is closed first and the partial
    // file removed after.
    TempFile temp{update_file_template(program, "new")};
    Fd out(::mkostemp(temp.path.data(), O_CLOEXEC));
    if (out.fd < 0) {
        // On failure path still holds the template, not a file; clearing it keeps the destructor
        // from unlinking anything.
        temp.path.clear();
        return fail(error_text("cannot write in " + folder));
    }
    bool found = false;
    for (;;) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(a, &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) return fail(std::string("the package is damaged: ") + archive_error_string(a));
        const char* raw = archive_entry_pathname(entry);
        std::string name = raw ? contained_name(raw) : std::string();
        const char* link = archive_entry_hardlink(entry);
        if (name.empty() || (link && contained_name(link).empty()))
            return fail(std::string("the package names a file outside its folder: ") + (raw ? raw : "(no name)"));
        if (name == "." && (archive_entry_filetype(entry) != AE_IFDIR || link))
            return fail("the package's top folder is not a folder");
        // Only an entry whose cleaned name equals the program's file name is taken, so one in a
        // subfolder is skipped. The loop still checks every later entry for escaping names.
        if (name != member) continue;
        if (found) return fail("the package holds " + member + " twice");
        if (archive_entry_filetype(entry) != AE_IFREG || link)
            return fail("the package's " + member + " is not a regular file");
        found = true;
        if (auto status = copy_entry(a, out.fd, max_size); !status) return status;
    }
    if (!found) return fail("the package holds no program file named " + member);
    // out stands at its end after copying; the mapping reads from offset 0 regardless.
    auto declared = declared_program_version(out.fd);
    if (!declared) return fail(declared.error());
    if (!same_version(*declared, version))
        return fail("the package's program is version " + version_text(*declared) + ", not " + version_text(version));

    // Only permission bits of the installed file are carried over; fsync makes the contents
    // durable before the rename can expose them.
    if (::fchmod(out.fd, installed.st_mode & 07777) != 0 || ::fsync(out.fd) != 0)
        return fail(error_text("cannot write the new program file"));
    if (::close(out.fd) != 0) {
        // Set to -1 whether or not close failed, so the Fd destructor never closes the descriptor
        // a second time.
        out.fd = -1;
        return fail(error_text("cannot write the new program file"));
    }
    out.fd = -1;
    // Run only now: closed, nothing can write to it any more, and its signature and version are known good.
    if (auto started = check_program_starts(temp.path, version, start_limit); !started) return started;
    // Checked again right before the rename, since the start check may take up to start_limit.
    if (auto status = is_program_file(program, ours); !status) return status;
    if (::rename(temp.path.c_str(), program.c_str()) != 0) return fail(error_text("cannot replace " + program));
    // After the rename the temporary name no longer exists; keep stops the destructor from
    // unlinking whatever may take that name later.
    temp.keep = true;
    // The rename itself reaches the disk with the folder.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Failing to open or sync the folder is ignored: the replacement has already taken place.
    if (dir.fd >= 0) (void)::fsync(dir.fd);
    return {};
}

}  // namespace shell::plugins
