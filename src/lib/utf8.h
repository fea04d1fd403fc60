/*
 * Checks that a byte string is well-formed UTF-8, decoding one character at a time from its lead
 * byte.
 */
#pragma once
// UTF-8 well-formedness, as a JSON reader and the language lookup need it.

#include <cstdint>
#include <string_view>

namespace veldrake {

// Shortest forms only; no surrogates, nothing above U+10FFFF.
inline bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        std::uint32_t cp;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xe0) == 0xc0) {
            extra = 1, cp = lead & 0x1f;
        } else if ((lead & 0xf0) == 0xe0) {
            extra = 2, cp = lead & 0x0f;
        } else if ((lead & 0xf8) == 0xf0) {
            extra = 3, cp = lead & 0x07;
        } else {
            return false;
        }
        // Bytes left, lead included, must be at least extra + 1: a two-byte lead as the last byte
        // gives 1 <= 1 and fails.
        if (text.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3f);
        }
        // The least code point each length may carry: C0 80 decodes to 0, below 0x80, so that
        // overlong form is rejected.
        static constexpr std::uint32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kShortest[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace veldrake
