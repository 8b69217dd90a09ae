// Verification of minisign signatures (Ed25519; legacy and prehashed forms).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// The key id as minisign prints it: 16 upper-case hex digits.
std::string key_id_hex(const std::array<uint8_t, 8>& key_id);

// Reads a public key given as the base64 of a whole minisign public key file
// (an "untrusted comment:" line, then the base64 key line).
Result<PublicKey> parse_public_key(std::string_view base64_file);

// Checks data against a signature given as the base64 of a whole .minisig
// file: the key id, the signature over the data (over its BLAKE2b-512 hash for
// the prehashed form) and the signature over the trusted comment. Each failure
// has its own message.
Status verify(const PublicKey& key, std::string_view base64_signature_file, std::string_view data);

}  // namespace orv::minisign
