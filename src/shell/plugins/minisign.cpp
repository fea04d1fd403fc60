/*
 * Parses minisign public keys and signature files and checks them with libsodium. Both parsers
 * split text with lines_of and decode fixed-size Base64 fields with decode_exact.
 * check_signature_file enforces the key id match and the global signature; trusted_comment and
 * verify share it, and verify then checks the data itself.
 */
#include "shell/plugins/minisign.h"

#include <sodium.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace shell::plugins::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kSignatureBytes = 64;

// Strips a trailing '\r' from each line and drops empty lines at the end, so "a\r\nb\n\n" gives
// ["a", "b"]; blank lines in the middle stay and change the line count.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Standard Base64 that must decode to exactly `size` bytes.
bool decode_exact(std::string_view text, std::uint8_t* out, std::size_t size) {
    auto bytes = decode_base64(text);
    // A decode of any other length is rejected before the copy, so `out` is never overrun.
    if (!bytes || bytes->size() != size) return false;
    std::memcpy(out, bytes->data(), size);
    return true;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
    std::uint64_t value = 0;
    // The id is read as a little-endian number: an id whose first byte is 0x01 and the rest zero
    // prints as 0000000000000001.
    for (std::size_t i = id.size(); i-- > 0;) value = (value << 8) | id[i];
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIX64, value);
    return text;
}

Status ready() {
    if (sodium_init() < 0) return fail("the signature library cannot start");
    return {};
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
    if (sodium_init() < 0) return std::nullopt;
    // Decoded bytes are never more than the text's characters, so this buffer suffices; length
    // gives the real size.
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // The whole text must be consumed; anything left after valid Base64 fails.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

Result<PublicKey> parse_public_key(std::string_view text) {
    if (auto status = ready(); !status) return fail(status.error());
    auto lines = lines_of(text);
    if (!lines.empty() && lines.front().starts_with(kUntrusted)) lines.erase(lines.begin());
    // "Ed", the key id, the Ed25519 public key.
    std::uint8_t raw[2 + 8 + 32];
    // After the optional comment exactly one line must remain, decoding to 42 bytes that start
    // with "Ed".
    if (lines.size() != 1 || !decode_exact(lines.front(), raw, sizeof raw) || std::memcmp(raw, "Ed", 2) != 0)
        return fail("the update public key is not a minisign public key");
    PublicKey key;
    std::memcpy(key.key_id.data(), raw + 2, key.key_id.size());
    std::memcpy(key.key.data(), raw + 10, key.key.size());
    return key;
}

namespace {

// A .minisig file whose key id and global signature hold for `key`.
struct Checked {
    bool prehashed = false;
    std::array<std::uint8_t, kSignatureBytes> signature{};
    std::string comment;
};

Result<Checked> check_signature_file(const PublicKey& key, std::string_view signature_file) {
    if (auto status = ready(); !status) return fail(status.error());
    auto lines = lines_of(signature_file);
    // Exactly four lines: untrusted comment, signature line, trusted comment, global signature.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return fail("the signature is not a minisign signature");
    // The algorithm ("Ed" or "ED"), the signer's key id, the signature.
    std::uint8_t raw[2 + 8 + kSignatureBytes];
    std::uint8_t global[kSignatureBytes];
    if (!decode_exact(lines[1], raw, sizeof raw) || !decode_exact(lines[3], global, sizeof global))
        return fail("the signature is not a minisign signature");
    Checked checked;
    checked.prehashed = std::memcmp(raw, "ED", 2) == 0;
    if (!checked.prehashed && std::memcmp(raw, "Ed", 2) != 0) return fail("the signature uses an unknown algorithm");
    std::array<std::uint8_t, 8> key_id;
    std::memcpy(key_id.data(), raw + 2, key_id.size());
    if (key_id != key.key_id)
        return fail("the signature was made with key " + key_id_text(key_id) + ", not with the update key " +
                    key_id_text(key.key_id));
    std::memcpy(checked.signature.data(), raw + 10, kSignatureBytes);

    std::string_view trusted = lines[2].substr(kTrusted.size());
    // The global signature covers the 64 signature bytes followed by the trusted comment, so
    // neither can be swapped alone.
    std::vector<std::uint8_t> signed_comment(checked.signature.begin(), checked.signature.end());
    signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global, signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
        return fail("the signature's trusted comment has been altered");
    checked.comment = std::string(trusted);
    return checked;
}

}  // namespace

Result<std::string> trusted_comment(const PublicKey& key, std::string_view signature_file) {
    auto checked = check_signature_file(key, signature_file);
    if (!checked) return fail(checked.error());
    return std::move(checked->comment);
}

Status verify(const PublicKey& key, std::string_view signature_file, std::span<const std::uint8_t> data) {
    auto checked = check_signature_file(key, signature_file);
    if (!checked) return fail(checked.error());
    std::uint8_t digest[crypto_generichash_BYTES_MAX];
    std::span<const std::uint8_t> message = data;
    // For "ED" the 64-byte BLAKE2b digest of the data is what the signature must hold over.
    if (checked->prehashed) {
        crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
        message = digest;
    }
    if (crypto_sign_verify_detached(checked->signature.data(), message.data(), message.size(), key.key.data()) != 0)
        return fail("the signature does not match the package");
    return {};
}

}  // namespace shell::plugins::minisign
