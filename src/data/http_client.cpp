/*
 * Performs HTTPS GET requests with libcurl for one process-wide HttpClient. The client's curl
 * share handle lets requests reuse connections, DNS answers and TLS sessions, guarded by a lock in
 * locks_ for each kind of shared data. Each get builds a fresh easy handle and a Transfer. Curl
 * feeds header lines to on_header, body bytes to on_body and timer ticks to on_progress; each of
 * these updates the Transfer and can abort the request, leaving the reason in its stop field.
 * After the transfer, that reason, curl's result and whether a final head arrived together decide
 * the Reply.
 */
#include "data/http_client.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string_view>

#include "data/ca_bundle.h"

namespace veldrake::data {

namespace {

constexpr const char* kUserAgent = "VELDRAKE-Desktop/0.3.0";
// Redirects are followed at most 10 times, and a cached connection idle for more than 90 s is not
// reused.
constexpr long kMaxRedirects = 10;
constexpr long kIdleSeconds = 90;

using Clock = std::chrono::steady_clock;

// Compares the name case-insensitively, so name must be given in lower case; the colon must follow
// the name directly, so "Content-Length : 5" does not match.
bool header_is(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}

// Also cuts CR and LF at the back, because curl passes each header line with its line end.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// One request's progress: the header blocks of redirects and interim answers are passed over until the
// final head, which decides whether the body is read at all.
struct Transfer {
    // Transfer is shared with the three callbacks through their user pointer.
    Timeouts timeouts;
    std::uint64_t max_body = 0;
    Clock::time_point start = Clock::now();
    // When the final head ended; the body timeout counts from here.
    Clock::time_point head_at{};

    // These three describe the current header block and are reset by each status line.
    long block_status = 0;
    bool block_location = false;
    std::optional<std::uint64_t> block_length;

    // After this is set, further header lines are trailers and the body timeout applies.
    bool final_head = false;
    long status = 0;
    std::string body;
    // Why a callback aborted the transfer; get checks it before curl's own result.
    enum class Stop { None, Status, TooLarge, HeadTimeout, BodyTimeout } stop = Stop::None;

    // False stops the transfer.
    bool end_of_block() {
        if (block_status >= 100 && block_status < 200) return true;
        if (block_status >= 300 && block_status < 400 && block_location) return true;  // followed by the client
        // Any other block is final, including a 3xx without a usable Location, which then stops as
        // a status.
        final_head = true;
        head_at = Clock::now();
        status = block_status;
        if (status < 200 || status > 299) {
            stop = Stop::Status;
            return false;
        }
        // An announced length over the limit stops the transfer before any body byte arrives;
        // otherwise that length, already known to be within max_body, is reserved.
        if (block_length && *block_length > max_body) {
            stop = Stop::TooLarge;
            return false;
        }
        if (block_length) body.reserve(*block_length);
        return true;
    }
};

// Curl calls this once per header line, including the blank line that ends each block; returning
// anything other than n aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (t.final_head) return n;  // trailers
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        t.block_status = 0;
        t.block_location = false;
        t.block_length.reset();
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            auto code = trim(line.substr(space + 1));
            // E.g. "HTTP/1.1 200 OK\r\n" gives the code text "200 OK", and from_chars stops at the
            // space with 200.
            std::from_chars(code.data(), code.data() + code.size(), t.block_status);
        }
    } else if (trim(line).empty()) {
        if (!t.end_of_block()) return 0;
    } else if (header_is(line, "content-length")) {
        auto value = trim(line.substr(line.find(':') + 1));
        std::uint64_t length = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        // A value with trailing non-digits, or one too large for 64 bits, is ignored, so the
        // length stays unknown.
        if (ec == std::errc() && end == value.data() + value.size()) t.block_length = length;
    } else if (header_is(line, "location")) {
        // An empty Location value does not count as a redirect.
        t.block_location = !trim(line.substr(line.find(':') + 1)).empty();
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t n = size * count;
    // A body without an announced length is held to the same limit while it arrives.
    if (t.body.size() + n > t.max_body) {
        t.stop = Transfer::Stop::TooLarge;
        return 0;
    }
    t.body.append(data, n);
    return n;
}

// A nonzero return makes curl abort. The head phase counts from the construction of the Transfer,
// the body phase from the end of the final head.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    auto now = Clock::now();
    if (!t.final_head && now - t.start > t.timeouts.head) {
        t.stop = Transfer::Stop::HeadTimeout;
        return 1;
    }
    if (t.final_head && now - t.head_at > t.timeouts.body) {
        t.stop = Transfer::Stop::BodyTimeout;
        return 1;
    }
    return 0;
}

// Owns one easy handle per request; a failed init leaves it null, which get checks.
struct Easy {
    CURL* handle = curl_easy_init();
    ~Easy() { curl_easy_cleanup(handle); }
};

// A single header list shared by every request; list is null when the append failed, which the
// HttpClient constructor checks.
struct HeaderList {
    curl_slist* list = curl_slist_append(nullptr, "Accept: */*");
    ~HeaderList() { curl_slist_free_all(list); }
};

const HeaderList& request_headers() {
    static const HeaderList headers;
    return headers;
}

}  // namespace

// Each setup step runs only while the previous ones succeeded; the first failure throws, freeing
// the share handle if it exists.
HttpClient::HttpClient() {
    if (auto rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
        throw std::runtime_error(curl_easy_strerror(rc));
    // An empty built-in bundle is refused here, so no request can run without roots.
    if (ca_bundle().empty()) throw std::runtime_error("no trusted root certificates built in");
    if (!request_headers().list) throw std::runtime_error("out of memory");
    share_ = curl_share_init();
    if (!share_) throw std::runtime_error("cannot create the connection cache");
    CURLSHcode rc = CURLSHE_OK;
    // Shares connections, DNS answers and TLS sessions between all requests of this client.
    for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
        if (rc == CURLSHE_OK) rc = curl_share_setopt(share_, CURLSHOPT_SHARE, data);
    }
    if (rc == CURLSHE_OK) rc = curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HttpClient::lock);
    if (rc == CURLSHE_OK) rc = curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HttpClient::unlock);
    // The lock callbacks receive this client, so it must outlive every request that uses the
    // share.
    if (rc == CURLSHE_OK) rc = curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    if (rc != CURLSHE_OK) {
        curl_share_cleanup(share_);
        throw std::runtime_error(curl_share_strerror(rc));
    }
}

HttpClient::~HttpClient() { curl_share_cleanup(share_); }

// The access kind is ignored, so readers of the same data also exclude each other.
void HttpClient::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<HttpClient*>(self)->locks_[data].lock();
}

void HttpClient::unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<HttpClient*>(self)->locks_[data].unlock();
}

Reply HttpClient::get(const std::string& url, const Timeouts& timeouts, std::uint64_t max_body) const {
    Reply reply;
    Easy easy;
    if (!easy.handle) {
        reply.error = "cannot create a request";
        return reply;
    }
    Transfer t{.timeouts = timeouts, .max_body = max_body};
    char error[CURL_ERROR_SIZE] = {};
    // CURL_BLOB_NOCOPY makes curl use the bundle's bytes in place; they are static data and last
    // for the whole program.
    curl_blob roots{const_cast<char*>(ca_bundle().data()), ca_bundle().size(), CURL_BLOB_NOCOPY};
    // The two phases are watched by the progress callback; these only back it up.
    long head_ms = static_cast<long>(timeouts.head.count());
    // E.g. head 10000 ms and body 30000 ms give curl an overall limit of 41000 ms, a second past
    // both phases, so the progress callback normally fires first.
    long total_ms = static_cast<long>((timeouts.head + timeouts.body).count()) + 1000;

    CURL* h = easy.handle;
    CURLcode rc = CURLE_OK;
    // Applies options only until the first failure, whose code stays in rc.
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_ERRORBUFFER, error);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_SHARE, share_);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_USERAGENT, kUserAgent);
    set(CURLOPT_HTTPHEADER, request_headers().list);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_MAXAGE_CONN, kIdleSeconds);
    // Only the roots carried by the program; never the system's store.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_CAINFO_BLOB, &roots);
    set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAINFO_BLOB, &roots);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, head_ms);
    set(CURLOPT_TIMEOUT_MS, total_ms);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &t);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, &t);
    set(CURLOPT_NOPROGRESS, 0L);
    if (rc != CURLE_OK) {
        // Curl's own message is preferred over the generic text for the code.
        reply.error = error[0] ? error : curl_easy_strerror(rc);
        return reply;
    }
    rc = curl_easy_perform(h);

    // The stop reason is read first, since a callback abort also makes perform fail, with a less
    // telling code.
    reply.status = t.status;
    switch (t.stop) {
        case Transfer::Stop::Status:
            reply.kind = Reply::Kind::Status;
            return reply;
        case Transfer::Stop::TooLarge:
            reply.kind = Reply::Kind::TooLarge;
            return reply;
        case Transfer::Stop::HeadTimeout:
            reply.error = "operation timed out after " + std::to_string(timeouts.head.count()) +
                          " milliseconds without a response";
            return reply;
        case Transfer::Stop::BodyTimeout:
            reply.error = "operation timed out after " + std::to_string(timeouts.body.count()) +
                          " milliseconds while reading the body";
            return reply;
        case Transfer::Stop::None:
            break;
    }
    if (rc != CURLE_OK) {
        // The message in the error buffer is trimmed of its line end.
        reply.error = error[0] ? trim(error) : curl_easy_strerror(rc);
        return reply;
    }
    // A successful perform without any final head is still reported as a failure.
    if (!t.final_head) {
        reply.error = "no response";
        return reply;
    }
    reply.kind = Reply::Kind::Body;
    reply.body = std::move(t.body);
    return reply;
}

const HttpClient& http_client() {
    // Made once, kept until the process ends; concurrent first callers wait for the one.
    static const HttpClient* client = [] {
        try {
            // The client is never deleted, so it stays usable until exit.
            return new HttpClient();
        } catch (const std::exception& e) {
            auto where = std::source_location::current();
            std::fprintf(stderr, "http client: %s (%s:%u)\n", e.what(), where.file_name(), where.line());
            // Setup failure prints the reason and this place, then aborts the process.
            std::abort();
        }
    }();
    return *client;
}

}  // namespace veldrake::data
