#pragma once
// minisign signatures, checked with libsodium: the release signer's public key, a signature file, and
// whether the signature holds for given bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace shell::plugins::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Standard Base64, the form in which the configuration and the feed carry minisign files.
std::optional<std::string> decode_base64(std::string_view text);

// The text of a minisign .pub file ("untrusted comment: …" line, then the key line), or the key line
// alone.
Result<PublicKey> parse_public_key(std::string_view text);

// The trusted comment of a .minisig file made with `key`: the key ids match and the global signature holds
// over the signature and the comment. Needs no signed data, so it can be read before a download.
Result<std::string> trusted_comment(const PublicKey& key, std::string_view signature_file);

// Succeeds only when the text of a .minisig file signs `data` with `key`: the trusted comment is genuine (as
// above) and the signature holds over the data (legacy "Ed") or over its BLAKE2b-512 digest (pre-hashed "ED").
Status verify(const PublicKey& key, std::string_view signature_file, std::span<const std::uint8_t> data);

}  // namespace shell::plugins::minisign
