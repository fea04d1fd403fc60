#include "data/fetch.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "data/data_path.h"
#include "data/sorted_text.h"

namespace veldrake::data {

namespace {

constexpr std::chrono::seconds kIndexMaxAge{21600};
constexpr std::chrono::seconds kMaxAge{604800};

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::optional<std::string> read_file(const std::filesystem::path& file) {
    Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};  // a FIFO must not block
    if (in.fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size) + simdjson::SIMDJSON_PADDING);
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(in.fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    for (char more[16384];;) {  // the file grew since fstat
        ssize_t n = ::read(in.fd, more, sizeof more);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(more, static_cast<std::size_t>(n));
    }
    return text;
}

Document to_document(simdjson::dom::element element) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
        case Type::ARRAY: {
            simdjson::dom::array items = element.get_array().value_unsafe();
            Document out = Document::array();
            auto& array = out.get_ref<Document::array_t&>();
            array.resize(items.size());
            std::size_t i = 0;
            for (auto item : items) array[i++] = to_document(item);
            return out;
        }
        case Type::OBJECT: {
            simdjson::dom::object members = element.get_object().value_unsafe();
            Document out = Document::object();
            auto& object = out.get_ref<Document::object_t&>();
            // A repeated key keeps its last value.
            for (auto member : members) object.insert_or_assign(std::string(member.key), to_document(member.value));
            return out;
        }
        case Type::INT64:
            return element.get_int64().value_unsafe();
        case Type::UINT64:
            return element.get_uint64().value_unsafe();
        case Type::DOUBLE:
            return element.get_double().value_unsafe();
        case Type::STRING:
            return std::string(element.get_string().value_unsafe());
        case Type::BOOL:
            return element.get_bool().value_unsafe();
        case Type::NULL_VALUE:
            break;
    }
    return nullptr;
}

// Parsers keep their buffers between documents, which spares fresh memory on every read; a few of
// ordinary size are kept for the whole process, shared by the fetching threads.
class ParserPool {
public:
    std::unique_ptr<simdjson::dom::parser> take() {
        std::lock_guard lock(mu_);
        if (idle_.empty()) return std::make_unique<simdjson::dom::parser>();
        auto parser = std::move(idle_.back());
        idle_.pop_back();
        return parser;
    }
    void give(std::unique_ptr<simdjson::dom::parser> parser) {
        std::lock_guard lock(mu_);
        if (idle_.size() < kKeep && parser->capacity() <= kKeepCapacity) idle_.push_back(std::move(parser));
    }

private:
    static constexpr std::size_t kKeep = 2;
    static constexpr std::size_t kKeepCapacity = 4u << 20;
    std::mutex mu_;
    std::vector<std::unique_ptr<simdjson::dom::parser>> idle_;
};

// One JSON document with nothing but white space around it, as a value tree or as its text with
// sorted keys.
template <class Out>
std::expected<Out, std::string> parse(const std::string& text) {
    static ParserPool pool;
    auto parser = pool.take();
    auto element = parser->parse(text);
    std::expected<Out, std::string> result;
    if (element.error() == simdjson::NUMBER_ERROR) {
        // Integers beyond 64 bits: the generic reader takes them as numbers with a fraction.
        try {
            if constexpr (std::is_same_v<Out, Document>) {
                result = Document::parse(text);
            } else {
                result = Document::parse(text).dump(-1, ' ', false, Document::error_handler_t::replace);
            }
        } catch (const Document::exception& e) {
            result = std::unexpected(std::string(e.what()));
        }
    } else if (element.error()) {
        result = std::unexpected(std::string(simdjson::error_message(element.error())));
    } else if constexpr (std::is_same_v<Out, Document>) {
        result = to_document(element.value_unsafe());
    } else {
        result->reserve(text.size());
        write_sorted(element.value_unsafe(), *result);
    }
    pool.give(std::move(parser));
    return result;
}

bool fresh(const std::filesystem::path& file, std::chrono::system_clock::time_point now, std::chrono::seconds max_age) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    auto modified =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (modified > now) return false;
    return std::chrono::floor<std::chrono::seconds>(now - modified) < max_age;
}

// Beside the cache file: its extension replaced by "json.part", with a tag unique to this store, so that
// concurrent stores of one path never write the same file.
std::filesystem::path temporary_for(const std::filesystem::path& file) {
    static std::atomic<unsigned long> counter{0};
    std::string name = file.filename().string();
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.erase(dot);
    name += ".json." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".part";
    return file.parent_path() / name;
}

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
    std::filesystem::create_directories(file.parent_path(), ec);
    auto part = temporary_for(file);
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return;
    bool written = write_all(fd, body);
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(part.c_str(), file.c_str()) != 0) ::unlink(part.c_str());
}

}  // namespace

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
    return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

namespace {

template <class Out>
std::optional<Out> read_cache_as(const std::filesystem::path& file) {
    auto text = read_file(file);
    if (!text) return std::nullopt;
    auto doc = parse<Out>(*text);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

template <class Out>
std::expected<Out, std::string> fetch_as(const std::filesystem::path& cache_dir, std::string_view path,
                                         const FetchOptions& options) {
    if (!valid_data_path(path)) return std::unexpected("bad path: " + std::string(path));
    auto file = cache_dir / path;
    auto max_age = path == "index.json" ? kIndexMaxAge : kMaxAge;
    auto now = options.now.value_or(std::chrono::system_clock::now());

    if (fresh(file, now, max_age)) {
        if (auto doc = read_cache_as<Out>(file)) return std::move(*doc);
    }

    std::string error;
    auto reply = http_client().get(options.origin + "/wall/data/" + std::string(path), options.timeouts, kMaxBody);
    switch (reply.kind) {
        case Reply::Kind::Body: {
            auto doc = parse<Out>(reply.body);
            if (!doc) return std::unexpected(std::string(path) + ": " + doc.error());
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
    if (auto stale = read_cache_as<Out>(file)) return std::move(*stale);
    return std::unexpected(error);
}

}  // namespace

std::optional<Document> read_cache(const std::filesystem::path& file) { return read_cache_as<Document>(file); }

std::optional<std::string> read_cache_text(const std::filesystem::path& file) {
    return read_cache_as<std::string>(file);
}

std::expected<Document, std::string> fetch_json(const std::filesystem::path& cache_dir, std::string_view path,
                                                const FetchOptions& options) {
    return fetch_as<Document>(cache_dir, path, options);
}

std::expected<std::string, std::string> fetch_json_text(const std::filesystem::path& cache_dir, std::string_view path,
                                                        const FetchOptions& options) {
    return fetch_as<std::string>(cache_dir, path, options);
}

}  // namespace veldrake::data
