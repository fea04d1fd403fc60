#pragma once
// Data files served from the on-disk cache while fresh, else fetched from the web service and stored;
// when the service fails, the cached copy of any age.

#include <chrono>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "data/http_client.h"

namespace veldrake::data {

// Objects hold their members in ascending byte order of their keys.
using Document = nlohmann::json;

inline constexpr std::uint64_t kMaxBody = 67108864;  // 64 MiB

// "https://" and the product's host, as built.
std::string default_origin();

struct FetchOptions {
    std::string origin = default_origin();
    Timeouts timeouts;
    std::optional<std::chrono::system_clock::time_point> now;  // the wall clock when unset
};

// The parsed document of the data file `path`, or a short error text.
std::expected<Document, std::string> fetch_json(const std::filesystem::path& cache_dir, std::string_view path,
                                                const FetchOptions& options = {});

// The same document as compact JSON text with sorted keys, the text Document::dump() gives; the same
// errors.
std::expected<std::string, std::string> fetch_json_text(const std::filesystem::path& cache_dir, std::string_view path,
                                                        const FetchOptions& options = {});

// The parsed cache file; nothing when it cannot be read or is not one JSON document.
std::optional<Document> read_cache(const std::filesystem::path& file);
// The cache file as fetch_json_text gives it.
std::optional<std::string> read_cache_text(const std::filesystem::path& file);

// Removes what stores of a killed process left: temporary files of this cache whose writer is gone.
// Other files, and those of a running process, stay.
void remove_stale_parts(const std::filesystem::path& cache_dir);

// "404 Not Found", or the number and "<unknown status code>".
std::string status_text(long status);

}  // namespace veldrake::data
