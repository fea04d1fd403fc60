/*
 * Builds a table of embedded files from path and text pairs at run time. Each text is compressed
 * with Brotli at quality 5, and the table's entries point into the compressed strings kept in
 * `packed`.
 */
#include "e2e/shell/page_table.h"

#include <brotli/encode.h>

#include <algorithm>

namespace e2e {

static std::string pack(const std::string& text) {
    // The buffer is the encoder's worst-case size plus slack; `size` goes in as the capacity and
    // comes back as the bytes written, and the buffer is cut to that.
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

PageTable::PageTable(std::vector<std::pair<std::string, std::string>> entries) {
    // Sorting orders the pairs by path, so paths and packed strings share indexes in sorted order.
    std::sort(entries.begin(), entries.end());
    for (auto& [path, text] : entries) {
        paths.push_back(path);
        packed.push_back(pack(text));
    }
    // Pointers are taken only after every push_back, since growing `packed` can move its strings
    // and leave earlier data() pointers dangling.
    for (std::size_t i = 0; i < paths.size(); ++i)
        files.files.push_back({paths[i], reinterpret_cast<const unsigned char*>(packed[i].data()), packed[i].size()});
}

}  // namespace e2e
