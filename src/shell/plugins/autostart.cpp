/*
 * Manages a login item as an XDG autostart desktop file. initialize resolves the entry path under
 * the user's config folder and the product name, then registers a copy of the plugin as state.
 * enable writes the entry with an Exec line built by exec_line and quote_arg, is_enabled reads its
 * Hidden key back, and disable deletes the file; each fails with "no home folder" when no path was
 * found.
 */
#include "shell/plugins/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "shell/paths.h"

namespace shell::plugins {

namespace {

// Characters that make an Exec argument need quoting.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string quote_arg(const std::string& arg) {
    std::string out;
    // An empty argument or one holding any reserved character is quoted; a '%' does not force
    // quoting but is always doubled, so "50%" becomes "50%%".
    bool quoted = arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
    for (char c : arg) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        // Inside the quotes only these four characters get a backslash, so x$y becomes "x\$y"
        // before the pass below doubles that backslash.
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (quoted) out = '"' + out + '"';
    // The value is a string of the entry file too: its own escapes apply on top of the quoting.
    std::string escaped;
    for (char c : out) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\t')
            escaped += "\\t";
        else if (c == '\r')
            escaped += "\\r";
        else
            escaped += c;
    }
    return escaped;
}

// A path that fills the whole 4096-byte buffer may be cut short, so it is rejected.
Result<std::string> program_path() {
    std::string path(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size())
        return fail(std::string("cannot find the program's path: ") + std::strerror(errno));
    path.resize(static_cast<std::size_t>(n));
    return path;
}

// Creates each ancestor in turn, cutting at every '/' after the first character and at the end:
// "/a/b" tries "/a", then "/a/b". Folders that already exist are accepted.
Status make_dirs(const std::string& dir) {
    for (std::size_t i = 1; i <= dir.size(); ++i) {
        if (i != dir.size() && dir[i] != '/') continue;
        std::string part = dir.substr(0, i);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return fail("cannot create " + part + ": " + std::strerror(errno));
    }
    return {};
}

}  // namespace

std::string Autostart::exec_line(const std::string& program, const std::vector<std::string>& args) {
    std::string line = quote_arg(program);
    for (const auto& arg : args) {
        line += ' ';
        line += quote_arg(arg);
    }
    return line;
}

Autostart::Autostart(std::vector<std::string> launch_args) : args_(std::move(launch_args)) {}

Status Autostart::initialize(const App& app) {
    if (auto config = xdg_dir("XDG_CONFIG_HOME", ".config"))
        entry_path_ = *config + "/autostart/" + app.context().config.identifier + ".desktop";
    name_ = app.context().config.product_name;
    (void)app.manage(std::make_shared<Autostart>(*this));
    return {};
}

Result<bool> Autostart::is_enabled() const {
    if (entry_path_.empty()) return fail("no home folder");
    struct stat info {};
    if (::stat(entry_path_.c_str(), &info) != 0) {
        if (errno == ENOENT) return false;
        return fail("cannot read " + entry_path_ + ": " + std::strerror(errno));
    }
    std::ifstream in(entry_path_);
    if (!in) return fail("cannot read " + entry_path_);
    std::string line;
    bool main_group = false;
    while (std::getline(in, line)) {
        if (line.starts_with('[')) {
            main_group = line == "[Desktop Entry]";
            continue;
        }
        // Only a Hidden key in the [Desktop Entry] group counts. Spaces before '=' are allowed, so
        // "Hidden = true" disables while "HiddenX=true" is skipped; only leading spaces of the
        // value are trimmed.
        if (!main_group || !line.starts_with("Hidden")) continue;
        std::string rest = line.substr(6);
        auto eq = rest.find('=');
        if (eq == std::string::npos || rest.substr(0, eq).find_first_not_of(' ') != std::string::npos) continue;
        std::string value = rest.substr(eq + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (value == "true") return false;
    }
    return true;
}

Status Autostart::enable() const {
    if (entry_path_.empty()) return fail("no home folder");
    auto program = program_path();
    if (!program) return fail(program.error());
    std::string dir = entry_path_.substr(0, entry_path_.rfind('/'));
    if (auto status = make_dirs(dir); !status) return status;
    std::ostringstream entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Version=1.0\n"
          << "Name=" << name_ << "\n"
          << "Comment=" << name_ << " startup script\n"
          << "Exec=" << exec_line(*program, args_) << "\n"
          << "StartupNotify=false\n"
          << "Terminal=false\n";
    // The entry is written to a sibling file and renamed over the old one, so it is replaced
    // whole. errno is kept before remove can change it.
    std::string temp = entry_path_ + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << entry.str();
        out.flush();
        if (!out) return fail("cannot write " + temp);
    }
    if (std::rename(temp.c_str(), entry_path_.c_str()) != 0) {
        std::string error = std::strerror(errno);
        std::remove(temp.c_str());
        return fail("cannot write " + entry_path_ + ": " + error);
    }
    return {};
}

Status Autostart::disable() const {
    if (entry_path_.empty()) return fail("no home folder");
    // An entry that is already gone counts as disabled.
    if (std::remove(entry_path_.c_str()) != 0 && errno != ENOENT)
        return fail("cannot remove " + entry_path_ + ": " + std::strerror(errno));
    return {};
}

}  // namespace shell::plugins
