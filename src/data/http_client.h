#pragma once
// The one process-wide blocking HTTPS client for data files: libcurl over a shared connection cache,
// trusting only the CA bundle carried inside the program.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace veldrake::data {

// Each phase may take this long: up to the final response head, then reading the body.
struct Timeouts {
    std::chrono::milliseconds head{45000};
    std::chrono::milliseconds body{45000};
};

struct Reply {
    enum class Kind {
        Body,      // a 2xx response read whole into `body`
        Status,    // the final status was outside 200..299; body not read
        TooLarge,  // the body was (or was announced) longer than the limit; not read whole
        Network,   // no usable response: `error` holds the reason
    };
    Kind kind = Kind::Network;
    long status = 0;
    std::string body;
    std::string error;
};

class HttpClient {
public:
    HttpClient();  // throws std::runtime_error with the client's error text
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // GET of an https address; safe from several threads at once. The status and the announced
    // length are judged before the body is read.
    Reply get(const std::string& url, const Timeouts& timeouts, std::uint64_t max_body) const;

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);
    CURLSH* share_ = nullptr;
    std::mutex locks_[CURL_LOCK_DATA_LAST];
};

// Made on the first call under a one-time guard; a client that cannot be made ends the process.
const HttpClient& http_client();

}  // namespace veldrake::data
