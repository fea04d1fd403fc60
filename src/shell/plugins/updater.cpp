/*
 * Implements self-update: semantic versions are parsed and ordered, a JSON release feed is read,
 * bodies are fetched over HTTPS with libcurl, and a package is downloaded, checked against its
 * minisign signature and handed to install_package. UpdaterPlugin::updater builds UpdaterSettings
 * from the app's configuration and returns an Updater. Updater::check asks each endpoint through
 * https_get and parse_feed, and download_and_install takes the Update that check returned.
 * https_get streams each body through on_body into a caller's sink, with a Transfer as the state
 * the two share. UpdaterPlugin::initialize runs curl_global_init, which libcurl needs before any
 * request is made.
 */
#include "shell/plugins/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <span>

#include "shell/paths.h"
#include "shell/plugins/minisign.h"
#include "shell/plugins/owned_file.h"
#include "shell/plugins/update_package.h"

namespace shell::plugins {

// Set from a build-time macro, so test builds can use a shorter deadline than release builds.
const std::chrono::seconds kDownloadDeadline{VELDRAKE_UPDATE_DOWNLOAD_DEADLINE};

namespace {

// A feed body may hold at most 1 MiB (1 << 20 bytes); on_body stops a larger answer at the chunk
// that crosses the limit.
constexpr std::size_t kMaxFeed = 1 << 20;
// Bracket and brace depth above this makes nesting_within refuse the feed before the JSON parser
// sees it.
constexpr int kMaxFeedDepth = 32;
constexpr long kMaxRedirects = 10;

// Only ASCII '0' to '9', with no dependence on the locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Semantic-version identifier characters: ASCII letters, digits and '-'. An empty part is refused,
// so "1.2.3-a..b" fails on its empty middle part.
bool is_identifier(std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
        return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// A numeric field with no leading zero: "0" and "10" pass, "01" and "" fail. parse_version needs
// this for the core fields, and compare_identifiers relies on it when it compares numbers by
// length.
bool is_number(std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), is_digit) && (part.size() == 1 || part[0] != '0');
}

// Always returns at least one part, and keeps empty ones: split("a..b", '.') gives "a", "", "b";
// split("", '.') gives one empty part, which is_identifier then refuses.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(sep);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// Dot-separated identifiers; those of a pre-release that are numbers have no leading zero.
bool valid_identifiers(std::string_view text, bool pre_release) {
    // Build metadata (pre_release false) may have numeric parts with leading zeros, such as "001".
    // Pre-release parts may not.
    for (auto part : split(text, '.')) {
        if (!is_identifier(part)) return false;
        if (pre_release && std::all_of(part.begin(), part.end(), is_digit) && !is_number(part)) return false;
    }
    return true;
}

// Numeric identifiers compare as numbers and sort below alphanumeric ones. Otherwise the
// comparison is by bytes, so "Z" < "a" and "alpha" < "beta".
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    bool a_num = std::all_of(a.begin(), a.end(), is_digit);
    bool b_num = std::all_of(b.begin(), b.end(), is_digit);
    if (a_num && b_num) {
        // No leading zeros: the longer number is the greater one.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // A numeric identifier always has lower precedence than one with letters: "1" < "alpha".
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

// A feed nested deeper than any real one is refused before it is parsed.
bool nesting_within(std::string_view text, int limit) {
    // Closers decrement without a check, so unbalanced text can go negative here. The parse that
    // follows is what refuses malformed JSON.
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Skips the escaped character, so an escaped quote does not end the string. Brackets
            // inside strings are never counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// Reads exactly `count` digits at `at` as a decimal number. For text "2026" with at 0 and count 4
// the value is 2026. Running past the end or hitting a non-digit gives false.
bool digits_in_range(std::string_view text, std::size_t at, std::size_t count, int low, int high) {
    if (at + count > text.size()) return false;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!is_digit(text[i])) return false;
        value = value * 10 + (text[i] - '0');
    }
    return value >= low && value <= high;
}

// RFC 3339 date-time: 2026-01-02T03:04:05Z, with optional fractions and a numeric offset.
bool is_rfc3339(std::string_view text) {
    // Fixed positions of YYYY-MM-DDThh:mm:ss. Twenty characters is the shortest form, with a
    // one-character "Z" zone. The second may be 60 for a leap second. The day is checked only
    // against 1..31, not against its month.
    if (text.size() < 20 || !digits_in_range(text, 0, 4, 0, 9999) || text[4] != '-' ||
        !digits_in_range(text, 5, 2, 1, 12) || text[7] != '-' || !digits_in_range(text, 8, 2, 1, 31) ||
        (text[10] != 'T' && text[10] != 't') || !digits_in_range(text, 11, 2, 0, 23) || text[13] != ':' ||
        !digits_in_range(text, 14, 2, 0, 59) || text[16] != ':' || !digits_in_range(text, 17, 2, 0, 60))
        return false;
    std::size_t at = 19;
    // Optional fraction: a dot needs at least one digit after it, so "…:05.Z" is refused.
    if (text[at] == '.') {
        std::size_t start = ++at;
        while (at < text.size() && is_digit(text[at])) ++at;
        if (at == start) return false;
    }
    // What remains must be exactly "Z", "z" or "+hh:mm" / "-hh:mm". For "…:05.25+01:00" the
    // fraction ends at '+' and the zone "+01:00" has six characters.
    std::string_view zone = text.substr(at);
    if (zone == "Z" || zone == "z") return true;
    return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits_in_range(zone, 1, 2, 0, 23) &&
           zone[3] == ':' && digits_in_range(zone, 4, 2, 0, 59);
}

// Quotes text for error messages, cut to its first 64 bytes plus an ellipsis, so a long URL or
// version cannot bloat a message.
std::string shown(std::string_view text) {
    constexpr std::size_t kShown = 64;
    return "\"" + std::string(text.substr(0, kShown)) + (text.size() > kShown ? "…\"" : "\"");
}

// Every field is validated before versions are compared, so a malformed feed is an error even when
// it offers no newer release. An empty optional means the feed's release is not newer than
// `current`.
Result<std::optional<Update>> parse_feed(std::string_view body, const SemVer& current, const std::string& target) {
    // Checked on the raw text before parsing, so a deeply nested body is refused without being
    // parsed.
    if (!nesting_within(body, kMaxFeedDepth)) return fail("the update feed is nested too deeply");
    // Called with exceptions off: invalid JSON comes back as a discarded value instead of
    // throwing.
    Json feed = Json::parse(body, nullptr, false);
    if (feed.is_discarded()) return fail("the update feed is not JSON");
    if (!feed.is_object()) return fail("the update feed is not a JSON object");
    // A key set to JSON null counts as absent, so "notes": null is accepted like a missing
    // "notes".
    auto text_field = [&](const char* key) -> const Json* {
        auto it = feed.find(key);
        return it == feed.end() || it->is_null() ? nullptr : &*it;
    };
    const Json* version = text_field("version");
    if (!version || !version->is_string()) return fail("the update feed names no version");
    auto release = parse_version(version->get<std::string>());
    if (!release) return fail(release.error());

    Update update;
    // Kept as the feed wrote it, including any leading "v"; download_and_install parses it again.
    update.version = version->get<std::string>();
    update.target = target;
    if (const Json* notes = text_field("notes")) {
        if (!notes->is_string()) return fail("the update feed's notes are not a text");
        update.notes = notes->get<std::string>();
    }
    if (const Json* date = text_field("pub_date")) {
        if (!date->is_string() || !is_rfc3339(date->get<std::string>()))
            return fail("the update feed's pub_date is not an RFC 3339 date");
        update.pub_date = date->get<std::string>();
    }
    const Json* platforms = text_field("platforms");
    if (!platforms || !platforms->is_object()) return fail("the update feed has no platforms");
    // Only this build's target is looked at. Entries for other platforms are neither read nor
    // validated.
    auto entry = platforms->find(target);
    if (entry == platforms->end()) return fail("the update feed has no release for " + target);
    if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() ||
        !entry->contains("signature") || !(*entry)["signature"].is_string())
        return fail("the update feed's " + target + " release lacks its url or signature");
    update.url = (*entry)["url"].get<std::string>();
    // Refused here as well as in https_get, so a feed can never offer a non-HTTPS download.
    if (!update.url.starts_with("https://")) return fail("the update's url is not https: " + shown(update.url));

    // Base64 of the .minisig file.
    auto signature = minisign::decode_base64((*entry)["signature"].get_ref<const std::string&>());
    if (!signature) return fail("the update's signature is not Base64");
    update.signature = std::move(*signature);

    // Build metadata is ignored by compare_versions, so a feed release that differs from the
    // running one only in build metadata is no update.
    if (compare_versions(*release, current) != std::strong_ordering::greater) return std::optional<Update>();
    return std::optional<Update>(std::move(update));
}

// ---- HTTPS ----

using Sink = std::function<bool(const char*, std::size_t)>;
using OnHead = std::function<void(std::optional<std::uint64_t>)>;

// State shared between https_get and on_body for one transfer. The sink and on_head references
// point into the Request, which outlives the transfer because both live in https_get's frame.
struct Transfer {
    CURL* handle = nullptr;
    std::uint64_t max = 0;
    const Sink& sink;
    const OnHead& on_head;
    std::uint64_t received = 0;
    // Why on_body returned 0, which makes curl abort. https_get reads it first, so a refusal by
    // the callback is reported for what it is rather than as curl's write error.
    enum class Stop { None, Status, TooLarge, Sink } stop = Stop::None;
};

// libcurl's write callback. Returning anything other than n aborts the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    // The status is read on each chunk. The first bytes of a non-2xx body stop the transfer, and
    // Stop::Status makes https_get return that status as a value, not an error.
    if (status < 200 || status > 299) {
        t.stop = Transfer::Stop::Status;
        return 0;
    }
    // Reported once, just before the first chunk goes to the sink, so a sink that calls back with
    // a total already sees the announced length.
    if (t.received == 0 && t.on_head) {
        curl_off_t length = -1;
        curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // -1 from curl means no Content-Length header; it becomes nullopt.
        t.on_head(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
    }
    // Counted before the sink is called, so a chunk that crosses `max` is never written. This
    // catches bodies without an announced length, which CURLOPT_MAXFILESIZE_LARGE cannot refuse in
    // advance.
    t.received += n;
    if (t.received > t.max) {
        t.stop = Transfer::Stop::TooLarge;
        return 0;
    }
    if (!t.sink(data, n)) {
        t.stop = Transfer::Stop::Sink;
        return 0;
    }
    return n;
}

// Everything one https_get call needs. `roots` is only viewed, so its text must stay alive until
// the call returns.
struct Request {
    std::string url;
    std::string_view roots;
    std::string user_agent;
    const char* accept = "*/*";
    std::uint64_t max = 0;
    std::chrono::milliseconds timeout{0};  // the whole transfer's; 0: none (a stalled one still ends after a minute)
    Sink sink;
    OnHead on_head;  // the announced length, told with the first bytes of the body
};

// GET over HTTPS only (redirects included), trusting only the given roots; the status of the final
// answer, whose 2xx body went to the sink.
Result<long> https_get(const Request& request) {
    // Checked before curl is involved. The protocol options below then hold every redirect to
    // HTTPS too.
    if (!request.url.starts_with("https://")) return fail("not an https address: " + shown(request.url));
    std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
    // The Accept header list must stay alive through curl_easy_perform; the unique_ptr frees it
    // when https_get returns.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(
        curl_slist_append(nullptr, (std::string("Accept: ") + request.accept).c_str()), curl_slist_free_all);
    if (!easy || !headers) return fail("cannot make a request");
    // Built after the checks above, so on_body can always use a valid handle.
    Transfer t{easy.get(), request.max, request.sink, request.on_head};
    char error[CURL_ERROR_SIZE] = {};
    // CURL_BLOB_NOCOPY makes libcurl use the PEM bytes in place instead of copying them, which is
    // why `roots` must outlive the request.
    curl_blob roots{const_cast<char*>(request.roots.data()), request.roots.size(), CURL_BLOB_NOCOPY};
    CURL* h = easy.get();
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_ERRORBUFFER, error);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_USERAGENT, request.user_agent.c_str());
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_CAINFO_BLOB, &roots);
    set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAINFO_BLOB, &roots);
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max));
    set(CURLOPT_CONNECTTIMEOUT, 30L);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, 60L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &t);
    // The error buffer is preferred when curl filled it, because its text is more specific than
    // curl_easy_strerror's.
    if (rc != CURLE_OK) return fail(error[0] ? error : curl_easy_strerror(rc));
    // Its result is read after t.stop, because a callback refusal also makes perform fail with a
    // generic write error.
    rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // A stop chosen by on_body explains the failure better than rc does.
    switch (t.stop) {
        case Transfer::Stop::Status:
            return status;
        case Transfer::Stop::TooLarge:
            return fail("the answer from " + shown(request.url) + " is too large");
        case Transfer::Stop::Sink:
            return fail("cannot store the answer from " + shown(request.url));
        case Transfer::Stop::None:
            break;
    }
    // Curl's own refusal, mostly from an announced Content-Length over `max`, gets the same
    // message as on_body's TooLarge.
    if (rc == CURLE_FILESIZE_EXCEEDED) return fail("the answer from " + shown(request.url) + " is too large");
    // With timeout 0 there is no total deadline, so a timeout can only come from the low-speed or
    // connect limits, and curl's own text reports it.
    if (rc == CURLE_OPERATION_TIMEDOUT && request.timeout.count() > 0)
        return fail("the answer from " + shown(request.url) + " did not come whole within " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(request.timeout).count()) + " s");
    if (rc != CURLE_OK) return fail(error[0] ? std::string(error) : curl_easy_strerror(rc));
    // Can be a non-2xx status when the answer had no body, since on_body never ran. Callers check
    // the range themselves.
    return status;
}

// ---- the download ----

struct Mapping {
    // MAP_FAILED marks "nothing mapped", so the destructor unmaps only a mapping that succeeded,
    // on every return path.
    void* data = MAP_FAILED;
    std::size_t size = 0;
    ~Mapping() {
        if (data != MAP_FAILED) ::munmap(data, size);
    }
};

// Maps the whole file from offset 0, so the result does not depend on where the descriptor's write
// position was left. An empty file is not mapped, because mmap refuses length 0, and is verified
// as empty data.
Status verify_file(int fd, const minisign::PublicKey& key, const std::string& signature) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(std::string("cannot read the package: ") + std::strerror(errno));
    Mapping map;
    map.size = static_cast<std::size_t>(info.st_size);
    std::span<const std::uint8_t> data;
    if (map.size > 0) {
        map.data = ::mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map.data == MAP_FAILED) return fail(std::string("cannot read the package: ") + std::strerror(errno));
        data = {static_cast<const std::uint8_t*>(map.data), map.size};
    }
    return minisign::verify(key, signature, data);
}

// The version that a trusted comment "<product> <version>" names.
Result<SemVer> signed_version(std::string_view comment, const std::string& product) {
    // With product "P", the comment "P 1.2.3" yields 1.2.3. Any other prefix leaves the text
    // empty, which parse_version refuses.
    std::string prefix = product + " ";
    std::string_view text = comment.starts_with(prefix) ? comment.substr(prefix.size()) : std::string_view();
    auto version = parse_version(text);
    // parse_version accepts a leading "v", but the signed comment must carry the bare version. "P
    // v1.2.3" is therefore refused.
    if (!version || text.starts_with('v'))
        return fail("the signature's trusted comment names no " + product + " version: " + shown(comment));
    return version;
}

// "/opt/app/bin" gives "/opt/app"; "/bin" and a name without a slash give "/". Used only in error
// messages.
std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Build metadata is split off at the first '+', then pre-release at the first '-' of what is left,
// so a pre-release may itself contain '-'. "v1.2.3-rc.1+b.7" gives 1, 2, 3, pre "rc.1" and build
// "b.7".
Result<SemVer> parse_version(std::string_view text) {
    std::string_view rest = text;
    if (rest.starts_with('v')) rest.remove_prefix(1);
    SemVer version;
    auto plus = rest.find('+');
    if (plus != std::string_view::npos) {
        version.build = rest.substr(plus + 1);
        if (!valid_identifiers(version.build, false)) return fail("not a semantic version: " + shown(text));
        rest = rest.substr(0, plus);
    }
    auto dash = rest.find('-');
    if (dash != std::string_view::npos) {
        version.pre = rest.substr(dash + 1);
        if (!valid_identifiers(version.pre, true)) return fail("not a semantic version: " + shown(text));
        rest = rest.substr(0, dash);
    }
    auto core = split(rest, '.');
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    if (core.size() != 3) return fail("not a semantic version: " + shown(text));
    for (std::size_t i = 0; i < 3; ++i) {
        auto part = core[i];
        if (!is_number(part)) return fail("not a semantic version: " + shown(text));
        // A field too large for uint64_t makes from_chars report out-of-range, and the version is
        // refused instead of wrapped.
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *fields[i]);
        if (ec != std::errc() || end != part.data() + part.size())
            return fail("not a semantic version: " + shown(text));
    }
    return version;
}

std::strong_ordering compare_versions(const SemVer& a, const SemVer& b) {
    // Core fields first, compared as a tuple: 1.10.0 > 1.9.9.
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
    // A pre-release comes before its release.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
    auto left = split(a.pre, '.');
    auto right = split(b.pre, '.');
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i)
        if (auto c = compare_identifiers(left[i], right[i]); c != 0) return c;
    // When all shared identifiers are equal, the longer list is greater: "alpha" < "alpha.1".
    return left.size() <=> right.size();
}

// Unlike compare_versions this includes build metadata, so a signature for "1.2.3+x" does not
// match a feed offering "1.2.3".
bool same_version(const SemVer& a, const SemVer& b) {
    return std::tie(a.major, a.minor, a.patch, a.pre, a.build) == std::tie(b.major, b.minor, b.patch, b.pre, b.build);
}

// The inverse of parse_version without the "v": empty pre and build parts add nothing.
std::string version_text(const SemVer& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch) +
           (version.pre.empty() ? "" : "-" + version.pre) + (version.build.empty() ? "" : "+" + version.build);
}

// Chosen at compile time from the architecture this binary was built for, not from the machine it
// runs on.
std::string update_target() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

Result<std::optional<Update>> Updater::check() const {
    if (settings_.endpoints.empty()) return fail("no update endpoint is configured");
    SemVer running = settings_.current;
    // Build metadata is dropped only from the version text shown to the user. parse_feed gets the
    // full version, and comparisons ignore the build anyway.
    running.build.clear();
    std::string current = version_text(running);
    std::string last_error;
    // The first endpoint that answers with a usable feed decides.
    for (const auto& endpoint : settings_.endpoints) {
        std::string body;
        // Each endpoint gets a 1 MiB body limit and a 60-second deadline for the whole answer.
        auto status = https_get({.url = endpoint,
                                 .roots = settings_.roots,
                                 .user_agent = settings_.user_agent,
                                 .accept = "application/json",
                                 .max = kMaxFeed,
                                 .timeout = std::chrono::seconds(60),
                                 .sink = [&body](const char* data, std::size_t size) {
                                     body.append(data, size);
                                     return true;
                                 }});
        if (!status) {
            last_error = "update feed: " + status.error();
            continue;
        }
        // An endpoint saying 204 ends the search at once: "no update" is final, and later
        // endpoints are not asked.
        if (*status == 204) return std::optional<Update>();
        if (*status < 200 || *status > 299) {
            last_error = "the update feed answered HTTP " + std::to_string(*status);
            continue;
        }
        // A malformed feed counts like a failed request: its error is kept and the next endpoint
        // is tried.
        auto update = parse_feed(body, settings_.current, update_target());
        if (!update) {
            last_error = update.error();
            continue;
        }
        if (*update) (*update)->current_version = current;
        return update;
    }
    // Only the last endpoint's error is reported when none gave a usable answer.
    return fail(last_error);
}

Status Updater::download_and_install(const Update& update, const OnChunk& on_chunk,
                                     const OnDownloaded& on_downloaded) const {
    const std::string& program = settings_.program;
    // Must be absolute: the temporary file is made in the program's folder, and this also keeps
    // updates away from a relative path.
    if (program.empty() || program.front() != '/') return fail("the program's path is unknown");
    auto announced = parse_version(update.version);
    if (!announced) return fail(announced.error());
    auto key = minisign::parse_public_key(settings_.pubkey);
    if (!key) return fail(key.error());
    // The signed version is known before the download: an older release under a newer number costs nothing.
    auto comment = minisign::trusted_comment(*key, update.signature);
    if (!comment) return fail(comment.error());
    auto signed_as = signed_version(*comment, settings_.product);
    if (!signed_as) return fail(signed_as.error());
    if (!same_version(*signed_as, *announced))
        return fail("the release is signed as version " + version_text(*signed_as) + ", not as the offered " +
                    version_text(*announced));
    // A program file that is no longer ours is left alone: nothing to download for it.
    FileIdentity ours;
    // With a recorded identity, the file must still be that one. Without one, the file found now
    // is adopted and install_package checks against it later.
    if (settings_.program_file) {
        ours = *settings_.program_file;
        if (auto status = is_program_file(program, ours); !status) return status;
    } else {
        auto found = file_identity(program);
        if (!found) return fail(found.error());
        ours = *found;
    }

    std::string folder = folder_of(program);
    // mkostemp fills in the template's trailing X characters in place, which is why a writable
    // buffer (name.data()) is passed.
    std::string name = update_file_template(program, "download");
    Fd out(::mkostemp(name.data(), O_CLOEXEC));
    if (out.fd < 0) return fail("cannot write in " + folder + ": " + std::strerror(errno));
    // Only the descriptor is needed from here on: without a name, the download goes with the process
    // however it ends (a quit midway included).
    (void)::unlink(name.c_str());

    std::optional<std::uint64_t> total;
    auto status = https_get({.url = update.url,
                             .roots = settings_.roots,
                             .user_agent = settings_.user_agent,
                             .max = settings_.max_package,
                             .timeout = settings_.download_deadline,
                             .sink =
                                 [&](const char* data, std::size_t size) {
                                     // Loops until the whole chunk is written, because write may
                                     // take only part of it. EINTR is retried. An error or a
                                     // zero-byte write returns false, which ends the transfer with
                                     // Stop::Sink.
                                     for (std::size_t done = 0; done < size;) {
                                         ssize_t n = ::write(out.fd, data + done, size - done);
                                         if (n < 0 && errno == EINTR) continue;
                                         if (n <= 0) return false;
                                         done += static_cast<std::size_t>(n);
                                     }
                                     // `size` is the chunk just written, and `total` was already
                                     // set by on_head, which on_body calls before the first sink
                                     // call.
                                     if (on_chunk) on_chunk(size, total);
                                     return true;
                                 },
                             .on_head = [&](std::optional<std::uint64_t> length) { total = length; }});
    if (!status) return fail("update download: " + status.error());
    if (*status < 200 || *status > 299) return fail("the update download answered HTTP " + std::to_string(*status));
    if (on_downloaded) on_downloaded();

    // Verifies what was actually written to the descriptor, by mapping the file, rather than
    // trusting the bytes as they were received.
    if (auto verified = verify_file(out.fd, *key, update.signature); !verified) return verified;
    // The version parsed from the feed, which the trusted comment has already matched, is passed
    // on so the program inside the package must declare it too.
    return install_package(out.fd, program, ours, settings_.max_package, *announced);
}

void Updater::remove_leftovers() const {
    // The same absolute-path guard as download_and_install: with an unknown path nothing is
    // removed.
    if (!settings_.program.empty() && settings_.program.front() == '/') remove_update_leftovers(settings_.program);
}

UpdaterPlugin::UpdaterPlugin(std::string_view roots, std::optional<std::string> program)
    : roots_(roots), program_(std::move(program)) {}

Status UpdaterPlugin::initialize(const App& app) {
    // Done once at plugin start, before any updater can make a request.
    if (auto rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) return fail(curl_easy_strerror(rc));
    (void)app.manage(std::make_shared<UpdaterPlugin>(*this));
    return {};
}

// Builds settings on each call from the `updater` entry of the configuration's plugins. Endpoints
// that are not strings are skipped, and an error comes back when none are left.
Result<Updater> UpdaterPlugin::updater(const App& app) const {
    const auto& plugins = app.context().config.plugins;
    auto found = plugins.find("updater");
    if (found == plugins.end() || !found->second.is_object()) return fail("the updater is not configured");
    const Json& config = found->second;
    UpdaterSettings settings;
    if (auto endpoints = config.find("endpoints"); endpoints != config.end() && endpoints->is_array()) {
        for (const auto& endpoint : *endpoints)
            if (endpoint.is_string()) settings.endpoints.push_back(endpoint.get<std::string>());
    }
    if (settings.endpoints.empty()) return fail("no update endpoint is configured");
    auto pubkey = config.find("pubkey");
    if (pubkey == config.end() || !pubkey->is_string()) return fail("no update public key is configured");
    // The configured key is the Base64 of the .pub file.
    auto key = minisign::decode_base64(pubkey->get_ref<const std::string&>());
    if (!key) return fail("the update public key is not Base64");
    if (auto parsed = minisign::parse_public_key(*key); !parsed) return fail(parsed.error());
    settings.pubkey = std::move(*key);
    settings.product = app.context().config.product_name;
    settings.current = app.context().package.version;
    if (program_) {
        settings.program = *program_;
        // An explicit program file that cannot be identified now leaves program_file empty; its
        // identity is then taken when an attempt begins.
        if (auto found = file_identity(*program_)) settings.program_file = *found;
    } else {
        settings.program = program_path();
        // By default the updater targets this process's own program file, with the identity
        // recorded at start, so a file replaced since then is left alone.
        settings.program_file = program_identity();
    }
    settings.roots = roots_;
    settings.user_agent = app.context().config.product_name + "-Updater/" + app.context().config.version;
    return Updater(std::move(settings));
}

}  // namespace shell::plugins
