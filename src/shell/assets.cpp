/*
 * Resolves a request path against the table of brotli-compressed embedded files, decompresses the
 * match and names its MIME type from its extension. load_asset chains find_asset, brotli_decode
 * and mime_type, and fails if either lookup or decoding does.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace shell {

// The table must be sorted ascending by path. lower_bound finds the first entry not less than the
// path, and only an exact match counts.
static const EmbeddedFile* exact(const EmbeddedFiles& files, std::string_view path) {
    auto it = std::lower_bound(files.files.begin(), files.files.end(), path,
                               [](const EmbeddedFile& file, std::string_view p) { return file.path < p; });
    return it != files.files.end() && it->path == path ? &*it : nullptr;
}

const EmbeddedFile* find_asset(const EmbeddedFiles& files, std::string_view request_path) {
    std::string path(request_path);
    // "app" and "/app" therefore look up the same entries. With "/index.html" in the table, every
    // path finds some file.
    if (!path.starts_with('/')) path.insert(path.begin(), '/');
    for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")})
        if (const EmbeddedFile* file = exact(files, candidate)) return file;
    return nullptr;
}

std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size) {
    std::string out;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::size_t available_in = size;
    const std::uint8_t* next_in = data;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Output drains through a 64 KiB buffer. Each round appends only the bytes the decoder wrote,
    // and the loop repeats while it still needs more output space.
    char buffer[1 << 16];
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = sizeof buffer;
        auto* next_out = reinterpret_cast<std::uint8_t*>(buffer);
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(buffer, sizeof buffer - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // Truncated input stops the loop with NEEDS_MORE_INPUT and so yields none, as corrupt data
    // does.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

std::string mime_type(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},      {".js", "text/javascript"}, {".css", "text/css"},
        {".svg", "image/svg+xml"},   {".woff2", "font/woff2"},   {".json", "application/json"},
        {".png", "image/png"},
    };
    // The first matching suffix wins, so "/a.min.js" gives text/javascript.
    for (const auto& [ext, mime] : kTypes)
        if (path.ends_with(ext)) return std::string(mime);
    return "application/octet-stream";
}

std::optional<Asset> load_asset(const EmbeddedFiles& files, std::string_view request_path) {
    const EmbeddedFile* file = find_asset(files, request_path);
    if (!file) return std::nullopt;
    auto bytes = brotli_decode(file->data, file->size);
    if (!bytes) return std::nullopt;
    return Asset{std::string(file->path), mime_type(file->path), std::move(*bytes)};
}

}  // namespace shell
