#pragma once
// Serving the embedded page files: the lookup of a request path and the decompressed bytes.

#include <optional>
#include <string>
#include <string_view>

#include "shell/context.h"

namespace shell {

struct Asset {
    std::string path;  // the table entry that answered
    std::string mime;
    std::string bytes;  // decompressed
};

// The entry for a request path: the path itself, then + ".html", then + "/index.html", then
// "/index.html". Null when none exists.
const EmbeddedFile* find_asset(const EmbeddedFiles& files, std::string_view request_path);
std::optional<Asset> load_asset(const EmbeddedFiles& files, std::string_view request_path);
std::string mime_type(std::string_view path);
std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size);

}  // namespace shell
