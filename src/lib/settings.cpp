/*
 * Reads and writes the settings record as JSON. A strict reader accepts either one object keyed by
 * the kKeys names or one array giving fields by position, and rejects duplicates, wrong types and
 * malformed text; the values of unknown keys are checked and skipped. load_settings finds the
 * file, removes temporaries left by killed writers, reads at most kMaxFileBytes without blocking
 * and falls back to defaults on any failure. save_settings follows links to the real target,
 * writes settings_text to a uniquely named temporary beside it, copies the old permission bits,
 * syncs it and renames it over the target.
 */
#include "lib/settings.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "data/json_string.h"
#include "lib/utf8.h"

namespace veldrake {

// Every field takes its member initializer, so a parsed document overrides only the fields it
// names.
WallSettings default_settings() { return WallSettings{}; }

// An error from config_dir passes through unchanged; otherwise "/config.json" is appended.
shell::Result<std::string> config_path(const shell::App& app) {
    auto dir = app.config_dir();
    if (!dir) return dir;
    return *dir + "/config.json";
}

namespace {

// A key's position here is its array-form index and its case in field(). The order matches
// WallSettings and settings_text, so reordering one without the others misreads files.
constexpr std::array<std::string_view, 14> kKeys = {"sid",  "map", "speed", "lang", "paused",  "view",    "fire",
                                                    "util", "hud", "hide",  "fps",  "quality", "battery", "full"};

// Nesting deeper than this (inside skipped values) rejects the file rather than the stack.
constexpr int kMaxDepth = 128;

// A strict reader of one settings document. Every method answers false on the first fault.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Only JSON whitespace may surround the single object or array, so "{}x" fails. On failure out
    // may be half filled, which is why parse_settings discards it.
    bool document(WallSettings& out) {
        skip_space();
        if (at_end()) return false;
        bool ok = peek() == '{' ? object(out) : peek() == '[' ? array(out) : false;
        if (!ok) return false;
        skip_space();
        return at_end();
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    bool take(char c) {
        if (at_end() || peek() != c) return false;
        ++pos_;
        return true;
    }
    void skip_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
    }
    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // seen[] rejects a known key given twice, as in {"fps":30,"fps":60}, while unknown keys may
    // repeat because they are only skipped. A trailing comma fails because a string key must
    // follow every comma.
    bool object(WallSettings& out) {
        ++pos_;  // '{'
        std::array<bool, kKeys.size()> seen{};
        skip_space();
        if (take('}')) return true;
        for (;;) {
            skip_space();
            std::string key;
            if (!string(key)) return false;
            skip_space();
            if (!take(':')) return false;
            skip_space();
            std::size_t index = 0;
            while (index < kKeys.size() && kKeys[index] != key) ++index;
            if (index < kKeys.size()) {
                if (seen[index]) return false;
                seen[index] = true;
                if (!field(index, out)) return false;
            } else if (!skip_value(1)) {
                return false;
            }
            skip_space();
            if (take('}')) return true;
            if (!take(',')) return false;
        }
    }

    // Element k fills field k, so ["a"] sets only sid and the rest keep their defaults.
    bool array(WallSettings& out) {
        ++pos_;  // '['
        skip_space();
        if (take(']')) return true;
        for (std::size_t index = 0;; ++index) {
            skip_space();
            // The bound comes first because field() sends any index past 12 to full; a 15th
            // element fails here.
            if (index >= kKeys.size() || !field(index, out)) return false;
            skip_space();
            if (take(']')) return true;
            if (!take(',')) return false;
        }
    }

    // Case 13, full, is reached through default.
    bool field(std::size_t index, WallSettings& out) {
        switch (index) {
            case 0:
                return optional_text(out.sid);
            case 1:
                return optional_text(out.map);
            case 2:
                return u8(out.speed);
            case 3:
                return optional_text(out.lang);
            case 4:
                return boolean(out.paused);
            case 5:
                return text(out.view);
            case 6:
                return boolean(out.fire);
            case 7:
                return boolean(out.util);
            case 8:
                return boolean(out.hud);
            case 9:
                return text_list(out.hide);
            case 10:
                return u8(out.fps);
            case 11:
                return text(out.quality);
            case 12:
                return text(out.battery);
            default:
                return boolean(out.full);
        }
    }

    // null clears the field, so a stored sid or lang can be erased; anything else must be a
    // string.
    bool optional_text(std::optional<std::string>& out) {
        if (literal("null")) {
            out.reset();
            return true;
        }
        std::string value;
        if (!text(value)) return false;
        out = std::move(value);
        return true;
    }
    // string() appends, so the old value is cleared first.
    bool text(std::string& out) {
        out.clear();
        return string(out);
    }
    bool boolean(bool& out) {
        // The comma operator assigns the flag, then the method answers true.
        if (literal("true")) return out = true, true;
        if (literal("false")) return out = false, true;
        return false;
    }
    // A plain run of digits: a sign, a fraction or an exponent makes it another type.
    bool u8(std::uint8_t& out) {
        // Examples: "255" passes; "256" fails at its third digit, since 25*10+6 > 255; "007" fails
        // the leading-zero rule; "-1" has no digits; "3.5" and "3e1" fail the type check.
        std::size_t start = pos_;
        unsigned value = 0;
        while (!at_end() && peek() >= '0' && peek() <= '9') {
            value = value * 10 + unsigned(peek() - '0');
            // Checked after every digit, value stays below 2560 and cannot wrap.
            if (value > 255) return false;
            ++pos_;
        }
        std::size_t digits = pos_ - start;
        if (digits == 0 || (digits > 1 && text_[start] == '0')) return false;
        // Any other following byte, such as ',' or '}', is left for the caller.
        if (!at_end() && (peek() == '.' || peek() == 'e' || peek() == 'E')) return false;
        out = static_cast<std::uint8_t>(value);
        return true;
    }
    bool text_list(std::vector<std::string>& out) {
        out.clear();
        if (!take('[')) return false;
        skip_space();
        if (take(']')) return true;
        for (;;) {
            skip_space();
            std::string item;
            if (!string(item)) return false;
            out.push_back(std::move(item));
            skip_space();
            if (take(']')) return true;
            if (!take(',')) return false;
        }
    }

    // Each nested container adds one to depth and the check runs on entry, so a value inside the
    // 128th nested container is rejected.
    bool skip_value(int depth) {
        if (depth > kMaxDepth || at_end()) return false;
        char c = peek();
        if (c == '"') {
            std::string ignored;
            return string(ignored);
        }
        // One loop serves both kinds; only an object reads a key and a colon before each value.
        if (c == '{' || c == '[') {
            char close = c == '{' ? '}' : ']';
            ++pos_;
            skip_space();
            if (take(close)) return true;
            for (;;) {
                skip_space();
                if (c == '{') {
                    std::string key;
                    if (!string(key)) return false;
                    skip_space();
                    if (!take(':')) return false;
                    skip_space();
                }
                if (!skip_value(depth + 1)) return false;
                skip_space();
                if (take(close)) return true;
                if (!take(',')) return false;
            }
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        // Each literal matches a prefix only, so "trueX" consumes "true" and the caller then fails
        // on X.
        return literal("true") || literal("false") || literal("null");
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number() {
        // Counts the digits consumed, zero when none.
        auto digits = [&] {
            std::size_t start = pos_;
            while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
            return pos_ - start;
        };
        take('-');
        // After a leading zero no digit may follow, so "01" fails while "0" and "0.5" pass.
        if (take('0')) {
            if (!at_end() && peek() >= '0' && peek() <= '9') return false;
        } else if (digits() == 0) {
            return false;
        }
        // A dot needs at least one digit after it, so "1." fails.
        if (take('.') && digits() == 0) return false;
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            // An exponent may carry one sign, then needs a digit: "1e" and "1e+" fail.
            if (!take('+')) take('-');
            if (digits() == 0) return false;
        }
        return true;
    }

    bool hex4(std::uint32_t& out) {
        // pos_ never exceeds the size here, so the subtraction cannot wrap.
        if (text_.size() - pos_ < 4) return false;
        out = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text_[pos_++];
            unsigned digit = (c >= '0' && c <= '9')   ? unsigned(c - '0')
                             : (c >= 'a' && c <= 'f') ? unsigned(c - 'a' + 10)
                             : (c >= 'A' && c <= 'F') ? unsigned(c - 'A' + 10)
                                                      : 16u;
            if (digit == 16) return false;
            // The digits accumulate most significant first: "00e9" gives 0xe9.
            out = out * 16 + digit;
        }
        return true;
    }

    // Encodes one code point as one to four bytes by range. For example, 0xe9 gives 0xc3 0xa9. The
    // callers pass at most 0x10ffff and no lone surrogate.
    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xc0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += char(0xe0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3f));
            out += char(0x80 | (cp & 0x3f));
        } else {
            out += char(0xf0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3f));
            out += char(0x80 | ((cp >> 6) & 0x3f));
            out += char(0x80 | (cp & 0x3f));
        }
    }

    // A JSON string with its escapes decoded; raw control characters, bad escapes, unpaired
    // surrogates and ill-formed UTF-8 reject it.
    bool string(std::string& out) {
        // run marks the start of the pending unescaped bytes, which are checked and appended in
        // one piece when a quote or backslash ends them.
        if (!take('"')) return false;
        std::size_t run = pos_;
        for (;;) {
            if (at_end()) return false;
            char c = text_[pos_];
            if (c == '"' || c == '\\') {
                std::string_view raw = text_.substr(run, pos_ - run);
                // Checking whole runs is enough because '"' and '\\' never occur inside a
                // multi-byte UTF-8 sequence, so an escape cannot split one.
                if (!valid_utf8(raw)) return false;
                out.append(raw);
                ++pos_;
                if (c == '"') return true;
                if (at_end()) return false;
                char e = text_[pos_++];
                switch (e) {
                    case '"':
                        out += '"';
                        break;
                    case '\\':
                        out += '\\';
                        break;
                    case '/':
                        out += '/';
                        break;
                    case 'b':
                        out += '\b';
                        break;
                    case 'f':
                        out += '\f';
                        break;
                    case 'n':
                        out += '\n';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'u': {
                        std::uint32_t cp;
                        if (!hex4(cp)) return false;
                        // A low surrogate without a high one before it fails.
                        if (cp >= 0xdc00 && cp <= 0xdfff) return false;
                        if (cp >= 0xd800 && cp <= 0xdbff) {
                            std::uint32_t low;
                            if (!take('\\') || !take('u') || !hex4(low) || low < 0xdc00 || low > 0xdfff) return false;
                            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                        }
                        append_utf8(out, cp);
                        break;
                    }
                    default:
                        return false;
                }
                run = pos_;
                continue;
            }
            // Bytes below 0x20 must be escaped. Bytes from 0x80 up pass here and are checked when
            // their run closes.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            ++pos_;
        }
    }
};

void write_string(std::string& out, std::string_view text) { data::write_json_string(text, out); }

// An empty optional is written as null, which optional_text reads back as empty.
void write_optional(std::string& out, const std::optional<std::string>& text) {
    if (text)
        write_string(out, *text);
    else
        out += "null";
}

const char* flag(bool value) { return value ? "true" : "false"; }

// A settings file is a few hundred bytes; anything far bigger is not one.
constexpr std::size_t kMaxFileBytes = std::size_t(1) << 20;

// Unique per write, so a stray temporary of another process is never renamed over the file.
// Named ".<file>.<pid>.<n>.tmp": the pid tells a later start whether its writer is gone.
std::string temporary_name(const std::filesystem::path& target) {
    // The static atomic counter keeps names distinct between threads of one process, and the pid
    // keeps them distinct between processes. For example, /cfg/config.json, pid 4242 and count 0
    // give /cfg/.config.json.4242.0.tmp.
    static std::atomic<unsigned> counter{0};
    return (target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                                    std::to_string(counter++) + ".tmp"))
        .string();
}

bool all_digits(std::string_view text) {
    // The empty string is not all digits, so an empty pid or count fails.
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The writer's pid when the name is one of our temporaries of the file `target_name`.
std::optional<pid_t> temporary_owner(std::string_view name, std::string_view target_name) {
    std::string prefix = "." + std::string(target_name) + ".";
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return std::nullopt;
    // For example, ".config.json.4242.7.tmp" is cut to "4242.7", giving pid "4242" and count "7".
    name = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    auto dot = name.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view pid = name.substr(0, dot);
    // Rejecting a leading zero excludes pid 0, which kill would treat as the whole process group.
    // At most nine digits keeps stol within a 32-bit pid_t.
    if (!all_digits(pid) || !all_digits(name.substr(dot + 1)) || pid.front() == '0' || pid.size() > 9)
        return std::nullopt;
    return pid_t(std::stol(std::string(pid)));
}

// Signal 0 only checks existence. Only ESRCH counts as gone; EPERM means a live process of another
// user, and its temporary is kept.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The file a save replaces: the path itself, or the final target when it is a symbolic link, so the
// link stays and its target gets the new text. None for a loop of links.
std::optional<std::filesystem::path> save_target(std::filesystem::path path) {
    // Follows at most 40 links. A relative link is resolved against the folder holding it.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        // A failed status, as for a missing file, is not a link, so a path that does not exist yet
        // is its own target.
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return path;
        auto next = std::filesystem::read_symlink(path, error);
        if (error) return std::nullopt;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return std::nullopt;
}

// Temporaries left beside the file by a writer that was killed between creating and renaming them.
void remove_stale_temporaries(const std::filesystem::path& target) {
    std::error_code error;
    std::string target_name = target.filename().string();
    // Listing stops silently at the first directory error.
    for (std::filesystem::directory_iterator it(target.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        auto owner = temporary_owner(it->path().filename().string(), target_name);
        std::error_code status_error;
        // Only regular files are unlinked, judged without following links, and only when the pid
        // in the name no longer exists.
        if (owner && it->symlink_status(status_error).type() == std::filesystem::file_type::regular &&
            process_gone(*owner))
            ::unlink(it->path().c_str());
    }
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // Interrupted writes retry, and partial writes continue from the remaining bytes.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

void write_in_place(const std::filesystem::path& target, std::string_view bytes) {
    // O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK keeps the open from waiting
    // on a FIFO. fstat then allows the write only to a regular file.
    int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) (void)write_all(fd, bytes);
    ::close(fd);
}

// None unless the path is a regular file (after links) of at most kMaxFileBytes read to its end.
// Opened without blocking, so a FIFO in the file's place cannot stall the start.
std::optional<std::string> read_settings_file(const std::string& path) {
    // This open follows links, so a linked config.json reads its target.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    struct stat info {};
    // st_size is checked before reading. The loop below checks again, because the file can grow
    // after fstat.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && std::uint64_t(info.st_size) <= kMaxFileBytes) {
        bytes.emplace();
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) break;
            // A read error or growth past kMaxFileBytes gives none rather than a partial text.
            if (n < 0 || bytes->size() + std::size_t(n) > kMaxFileBytes) {
                bytes.reset();
                break;
            }
            bytes->append(buffer, std::size_t(n));
        }
    }
    ::close(fd);
    return bytes;
}

}  // namespace

std::optional<WallSettings> parse_settings(std::string_view text) {
    // Missing fields keep the defaults. A failed read returns none, so the half-filled record is
    // never seen.
    WallSettings settings = default_settings();
    if (!Reader(text).document(settings)) return std::nullopt;
    return settings;
}

std::string settings_text(const WallSettings& s) {
    // Keys follow kKeys order, so the text reads back into an equal record.
    std::string out = "{\n  \"sid\": ";
    write_optional(out, s.sid);
    out += ",\n  \"map\": ";
    write_optional(out, s.map);
    // uint8_t promotes to int in to_string, so 30 prints as "30", not as a character.
    out += ",\n  \"speed\": " + std::to_string(s.speed);
    out += ",\n  \"lang\": ";
    write_optional(out, s.lang);
    out += ",\n  \"paused\": ";
    out += flag(s.paused);
    out += ",\n  \"view\": ";
    write_string(out, s.view);
    out += ",\n  \"fire\": ";
    out += flag(s.fire);
    out += ",\n  \"util\": ";
    out += flag(s.util);
    out += ",\n  \"hud\": ";
    out += flag(s.hud);
    out += ",\n  \"hide\": ";
    // An empty list stays on one line; otherwise each item gets its own line, indented four
    // spaces.
    if (s.hide.empty()) {
        out += "[]";
    } else {
        out += "[";
        for (std::size_t i = 0; i < s.hide.size(); ++i) {
            out += i ? ",\n    " : "\n    ";
            write_string(out, s.hide[i]);
        }
        out += "\n  ]";
    }
    out += ",\n  \"fps\": " + std::to_string(s.fps);
    out += ",\n  \"quality\": ";
    write_string(out, s.quality);
    out += ",\n  \"battery\": ";
    write_string(out, s.battery);
    out += ",\n  \"full\": ";
    out += flag(s.full);
    out += "\n}";
    return out;
}

WallSettings load_settings(const shell::App& app) {
    auto path = config_path(app);
    if (!path) return default_settings();
    // Temporaries sit beside the final target, not beside the link, so the link is resolved first.
    if (auto target = save_target(*path)) remove_stale_temporaries(*target);
    auto bytes = read_settings_file(*path);
    if (!bytes) return default_settings();
    // A text breaking any reading rule gives the whole default record; no fields are kept from it.
    return parse_settings(*bytes).value_or(default_settings());
}

// Written to a temporary file beside the file it replaces, flushed, then renamed over it, so a crash
// or a full disk leaves either the old file or the new one, never a truncated one. A config.json that
// links elsewhere keeps the link, and an existing file keeps its permission bits. The rename replaces
// only what this user could have written in place: a file they may not write keeps its content.
void save_settings(const shell::App& app, const WallSettings& settings) {
    auto path = config_path(app);
    if (!path) return;
    std::error_code ignored;
    // Creates the folder so the first save can make its temporary; an error shows up at the open
    // below.
    std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), ignored);
    auto target = save_target(*path);
    if (!target) return;
    struct stat existing {};
    // The target is already resolved, so lstat sees the final file itself.
    bool exists = ::lstat(target->c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) return;  // never replace a folder, a device or a pipe
    // AT_EACCESS checks the effective ids, the ones the rename and a write in place would use.
    if (exists && ::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0) return;
    std::string temp = temporary_name(*target);
    // O_EXCL fails if the name already exists. For a new file, 0666 is reduced by the umask.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        // A writable file in a folder this user may not add to is still theirs to write, in place.
        if (exists && (errno == EACCES || errno == EPERM)) write_in_place(*target, settings_text(settings));
        return;
    }
    // The order matters: permission bits, then content, then fsync, so the name points to complete
    // data once the rename happens.
    bool ok = (!exists || ::fchmod(fd, existing.st_mode & 07777) == 0) && write_all(fd, settings_text(settings)) &&
              ::fsync(fd) == 0;
    // A failed close also counts as a failed write.
    ok = ::close(fd) == 0 && ok;
    // On any failure the temporary is removed and the target keeps its old content.
    if (!ok || std::rename(temp.c_str(), target->c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace veldrake
