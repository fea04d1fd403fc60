/*
 * Serves data files through an on-disk cache. fetch_as checks the path, then returns the cached
 * copy while its modification time is recent enough; otherwise it asks the shared HTTP client,
 * parses the body and stores the raw body through a temporary file that is renamed into place.
 * When the request fails with a status, a size or a network error, a cached copy of any age
 * answers instead. Both output forms go through sorted_text first, and the tree form is parsed
 * from that sorted text. remove_stale_parts deletes temporary files whose writing process is gone,
 * recognising them by the name temporary_for gives them.
 */
#include "data/fetch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <type_traits>

#include "data/data_path.h"
#include "data/sorted_text.h"

namespace veldrake::data {

namespace {

// Age limits in seconds: 21600 is six hours, used only for the exact path "index.json"; 604800 is
// seven days, used for every other data path.
constexpr std::chrono::seconds kIndexMaxAge{21600};
constexpr std::chrono::seconds kMaxAge{604800};

// Closes the descriptor when the scope ends, so every early return in read_file releases it. A
// negative value means open failed, and nothing is closed.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A regular file of at most the body limit, read without blocking: a FIFO, a device or a folder in the
// cache, or a file too big for a body, counts as no copy.
std::optional<std::string> read_file(const std::filesystem::path& file) {
    // O_NONBLOCK keeps open from waiting on a FIFO with no writer, and O_NOCTTY keeps a terminal
    // device from becoming the controlling terminal; the fstat test below then refuses anything
    // that is not a regular file.
    Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (in.fd < 0) return std::nullopt;
    struct stat st {};
    // A negative size, or one over kMaxBody (64 MiB), is refused before any buffer is allocated.
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > kMaxBody)
        return std::nullopt;
    // One byte more than the size tells a file that grew since fstat.
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        // A full buffer means the file is longer than fstat said. Reading stops once more than
        // kMaxBody bytes have arrived; otherwise the buffer grows by 64 KiB, capped at kMaxBody +
        // 1 so one extra byte still reveals an oversized file. E.g. a 10-byte file gets an 11-byte
        // buffer: one read returns 10, the next returns 0, and got stays 10.
        if (got == text.size()) {
            if (got > kMaxBody) return std::nullopt;
            text.resize(std::min<std::size_t>(text.size() + 65536, kMaxBody + 1));
        }
        ssize_t n = ::read(in.fd, text.data() + got, text.size() - got);
        // A read interrupted by a signal is retried; any other error counts as no copy.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Drops the spare byte and any unused growth.
    text.resize(got);
    return text;
}

// One JSON document with nothing but white space around it, as its text with sorted keys or as a value
// tree; the text is the one parse, the tree is read back from it.
template <class Out>
std::expected<Out, std::string> parse(std::string_view text) {
    // The error text from sorted_text is passed on as it stands.
    auto sorted = sorted_text(text);
    if (!sorted) return std::unexpected(std::move(sorted.error()));
    // nlohmann reports bad input by throwing, so the exception is turned into the error text here
    // instead of escaping to the caller.
    if constexpr (std::is_same_v<Out, Document>) {
        try {
            return Document::parse(*sorted);
        } catch (const Document::exception& e) {
            return std::unexpected(std::string(e.what()));
        }
    } else {
        // For text output, the sorted text itself is the answer, and no tree is built.
        return std::move(*sorted);
    }
}

// A file is fresh when its modification time is no later than now and less than max_age whole
// seconds before it. A missing file, or one dated in the future, is never fresh. E.g. with max_age
// 21600, a file modified 21599.9 s ago floors to 21599 and is fresh; one modified 21600 s ago is
// not.
bool fresh(const std::filesystem::path& file, std::chrono::system_clock::time_point now, std::chrono::seconds max_age) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    auto modified =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (modified > now) return false;
    return std::chrono::floor<std::chrono::seconds>(now - modified) < max_age;
}

// Beside the cache file: its extension replaced by "json.part", with the process id and a count, so that
// concurrent stores of one path never write the same file and a leftover names its owner.
std::filesystem::path temporary_for(const std::filesystem::path& file) {
    // The counter is shared by every thread, so two stores of one path in the same process still
    // get different names.
    static std::atomic<unsigned long> counter{0};
    std::string name = file.filename().string();
    auto dot = name.rfind('.');
    // A name whose only dot is its first character keeps it. E.g. "a.json" becomes "a" and then
    // "a.json.123-0.part" for pid 123 and count 0.
    if (dot != std::string::npos && dot != 0) name.erase(dot);
    name += ".json." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".part";
    return file.parent_path() / name;
}

// Empty text does not count as all digits.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process that wrote a temporary file, when the name is one that temporary_for makes.
std::optional<pid_t> part_owner(std::string_view name) {
    // E.g. "a.json.123-0.part": removing ".part" leaves "a.json.123-0", the count after the last
    // '-' is "0", the last dot before it leaves "a.json", which ends in ".json", and the digits
    // "123" between give pid 123.
    if (!name.ends_with(".part")) return std::nullopt;
    name.remove_suffix(5);
    auto dash = name.rfind('-');
    if (dash == std::string_view::npos || !all_digits(name.substr(dash + 1))) return std::nullopt;
    auto dot = name.rfind('.', dash);
    if (dot == std::string_view::npos || !name.substr(0, dot).ends_with(".json")) return std::nullopt;
    auto digits = name.substr(dot + 1, dash - dot - 1);
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // Digits too large for pid_t, or a pid of zero, give no owner.
    if (!all_digits(digits) || ec != std::errc() || end != digits.data() + digits.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

// Keeps writing after short writes and retries on EINTR; an error, or a write of zero bytes, fails
// the whole store.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Failures are ignored: the caller has its document either way, and the next call fetches again.
void store(const std::filesystem::path& file, std::string_view body) {
    std::error_code ec;
    // A failure here is left to the open below, which then fails and ends the store.
    std::filesystem::create_directories(file.parent_path(), ec);
    auto part = temporary_for(file);
    // O_EXCL refuses an existing file, so a file already at this name is never written over; the
    // store is skipped instead.
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return;
    bool written = write_all(fd, body);
    // close runs even after a failed write, so the descriptor is always released; a failing close
    // also counts as not written.
    written = ::close(fd) == 0 && written;
    // rename replaces the cache file in one step, so a reader sees either the old copy or the
    // whole new one. On any failure the temporary file is removed.
    if (!written || ::rename(part.c_str(), file.c_str()) != 0) ::unlink(part.c_str());
}

}  // namespace

// VELDRAKE_SITE_HOST is joined to the prefix as one string literal at compile time.
std::string default_origin() { return "https://" VELDRAKE_SITE_HOST; }

std::string status_text(long status) {
    const char* phrase = nullptr;
    switch (status) {
        // clang-format off
        case 100: phrase = "Continue"; break;
        case 101: phrase = "Switching Protocols"; break;
        case 102: phrase = "Processing"; break;
        case 103: phrase = "Early Hints"; break;
        case 200: phrase = "OK"; break;
        case 201: phrase = "Created"; break;
        case 202: phrase = "Accepted"; break;
        case 203: phrase = "Non-Authoritative Information"; break;
        case 204: phrase = "No Content"; break;
        case 205: phrase = "Reset Content"; break;
        case 206: phrase = "Partial Content"; break;
        case 207: phrase = "Multi-Status"; break;
        case 208: phrase = "Already Reported"; break;
        case 226: phrase = "IM Used"; break;
        case 300: phrase = "Multiple Choices"; break;
        case 301: phrase = "Moved Permanently"; break;
        case 302: phrase = "Found"; break;
        case 303: phrase = "See Other"; break;
        case 304: phrase = "Not Modified"; break;
        case 305: phrase = "Use Proxy"; break;
        case 307: phrase = "Temporary Redirect"; break;
        case 308: phrase = "Permanent Redirect"; break;
        case 400: phrase = "Bad Request"; break;
        case 401: phrase = "Unauthorized"; break;
        case 402: phrase = "Payment Required"; break;
        case 403: phrase = "Forbidden"; break;
        case 404: phrase = "Not Found"; break;
        case 405: phrase = "Method Not Allowed"; break;
        case 406: phrase = "Not Acceptable"; break;
        case 407: phrase = "Proxy Authentication Required"; break;
        case 408: phrase = "Request Timeout"; break;
        case 409: phrase = "Conflict"; break;
        case 410: phrase = "Gone"; break;
        case 411: phrase = "Length Required"; break;
        case 412: phrase = "Precondition Failed"; break;
        case 413: phrase = "Content Too Large"; break;
        case 414: phrase = "URI Too Long"; break;
        case 415: phrase = "Unsupported Media Type"; break;
        case 416: phrase = "Range Not Satisfiable"; break;
        case 417: phrase = "Expectation Failed"; break;
        case 421: phrase = "Misdirected Request"; break;
        case 422: phrase = "Unprocessable Content"; break;
        case 423: phrase = "Locked"; break;
        case 424: phrase = "Failed Dependency"; break;
        case 425: phrase = "Too Early"; break;
        case 426: phrase = "Upgrade Required"; break;
        case 428: phrase = "Precondition Required"; break;
        case 429: phrase = "Too Many Requests"; break;
        case 431: phrase = "Request Header Fields Too Large"; break;
        case 451: phrase = "Unavailable For Legal Reasons"; break;
        case 500: phrase = "Internal Server Error"; break;
        case 501: phrase = "Not Implemented"; break;
        case 502: phrase = "Bad Gateway"; break;
        case 503: phrase = "Service Unavailable"; break;
        case 504: phrase = "Gateway Timeout"; break;
        case 505: phrase = "HTTP Version Not Supported"; break;
        case 506: phrase = "Variant Also Negotiates"; break;
        case 507: phrase = "Insufficient Storage"; break;
        case 508: phrase = "Loop Detected"; break;
        case 510: phrase = "Not Extended"; break;
        case 511: phrase = "Network Authentication Required"; break;
        // clang-format on
        default:
            break;
    }
    // E.g. 404 gives "404 Not Found", and 299 gives "299 <unknown status code>".
    return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

namespace {

template <class Out>
std::optional<Out> read_cache_as(const std::filesystem::path& file) {
    // Any read or parse failure yields nothing, and the error text is dropped.
    auto text = read_file(file);
    if (!text) return std::nullopt;
    auto doc = parse<Out>(*text);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

template <class Out>
std::expected<Out, std::string> fetch_as(const std::filesystem::path& cache_dir, std::string_view path,
                                         const FetchOptions& options) {
    // The check refuses a leading '/' and any "..", so the joined file stays below cache_dir and
    // the path stays inside the URL prefix.
    if (!valid_data_path(path)) return std::unexpected("bad path: " + std::string(path));
    auto file = cache_dir / path;
    // Only the exact path "index.json" gets the short limit; a nested ".../index.json" gets seven
    // days.
    auto max_age = path == "index.json" ? kIndexMaxAge : kMaxAge;
    // A fixed now from the options lets freshness be decided without the wall clock.
    auto now = options.now.value_or(std::chrono::system_clock::now());

    // A fresh copy that cannot be read or parsed falls through to the network rather than to an
    // error.
    if (fresh(file, now, max_age)) {
        if (auto doc = read_cache_as<Out>(file)) return std::move(*doc);
    }

    std::string error;
    // Downloads are held to the same kMaxBody limit as cached files.
    auto reply = http_client().get(options.origin + "/wall/data/" + std::string(path), options.timeouts, kMaxBody);
    switch (reply.kind) {
        case Reply::Kind::Body: {
            auto doc = parse<Out>(reply.body);
            // A body that does not parse is an error at once: it is not stored, and the cached
            // copy is not consulted.
            if (!doc) return std::unexpected(std::string(path) + ": " + doc.error());
            // Stores the body as received, not the sorted text, and only after it parsed; a failed
            // store is silent.
            store(file, reply.body);
            return doc;
        }
        case Reply::Kind::Status:
            error = std::string(path) + ": HTTP " + status_text(reply.status);
            break;
        case Reply::Kind::TooLarge:
            error = std::string(path) + ": too large";
            break;
        case Reply::Kind::Network:
            error = "network: " + reply.error;
            break;
    }
    // For status, size and network failures, a cached copy of any age is returned in place of the
    // error.
    if (auto stale = read_cache_as<Out>(file)) return std::move(*stale);
    return std::unexpected(error);
}

}  // namespace

std::optional<Document> read_cache(const std::filesystem::path& file) { return read_cache_as<Document>(file); }

// Only names that part_owner accepts are candidates; every other file is left alone.
void remove_stale_parts(const std::filesystem::path& cache_dir) {
    constexpr int kDeepest = 100;  // a data path of 199 bytes has fewer folders
    std::error_code ec;
    // An error opening the folder, or while advancing, ends the walk quietly; a missing cache
    // folder removes nothing.
    std::filesystem::recursive_directory_iterator it(cache_dir,
                                                     std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Folders at depth 100 or more are listed but not entered.
        if (it.depth() >= kDeepest) it.disable_recursion_pending();
        std::error_code status_ec;
        // is_regular_file follows links, so the is_symlink test is what keeps a link to a regular
        // file from being removed.
        if (!it->is_regular_file(status_ec) || it->is_symlink(status_ec)) continue;
        auto owner = part_owner(it->path().filename().native());
        // Signal 0 only probes for the process. The file goes only when the probe fails with
        // ESRCH; a process that exists but cannot be signalled, or a reused pid, keeps it.
        if (owner && ::kill(*owner, 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
    }
}

// The same read and parse as read_cache, answered with the sorted text, so no tree is built.
std::optional<std::string> read_cache_text(const std::filesystem::path& file) {
    return read_cache_as<std::string>(file);
}

std::expected<Document, std::string> fetch_json(const std::filesystem::path& cache_dir, std::string_view path,
                                                const FetchOptions& options) {
    return fetch_as<Document>(cache_dir, path, options);
}

// The two public fetches share fetch_as and differ only in the output form.
std::expected<std::string, std::string> fetch_json_text(const std::filesystem::path& cache_dir, std::string_view path,
                                                        const FetchOptions& options) {
    return fetch_as<std::string>(cache_dir, path, options);
}

}  // namespace veldrake::data
