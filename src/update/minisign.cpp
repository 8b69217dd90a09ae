/*
 * Reads minisign keys and signatures that arrive as whole files wrapped in base64, and checks data
 * against them with libsodium. Both readers take the same path: from_base64 undoes the wrapping,
 * lines_of cuts the text into lines, and a second from_base64 decodes the line holding the binary
 * record, whose size is checked before bytes are copied out of it. verify succeeds only when the
 * key id matches and both signatures hold.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace orv::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Must run before other libsodium calls. Threads arriving together wait for one initialisation; if
// it throws, the flag stays unset and the next call tries again.
void sodium_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  });
}

// Base64 (standard alphabet, padded). ignore lists characters to skip, such
// as line breaks in a wrapped outer encoding.
std::optional<std::string> from_base64(std::string_view text, const char* ignore) {
  // Room for each full group of four and a partial one: 8 characters get 9 bytes and decode to at
  // most 6.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports success even when it stops at a foreign character, so
  // the end is compared to refuse trailing text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), ignore,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Blank lines are kept, since callers pick lines by position, but a final newline adds none. The
// views point into text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string key_id_hex(const std::array<uint8_t, 8>& key_id) {
  // Stored little-endian; minisign shows it as a 64-bit number.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    out += kHex[*it >> 4];
    out += kHex[*it & 0x0F];
  }
  // As a number: no leading zeros, the way minisign prints key ids.
  const auto first = out.find_first_not_of('0');
  // The bytes 01 02 followed by six zero bytes make 0000000000000201 and come out as "201".
  return first == std::string::npos ? "0" : out.substr(first);
}

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  sodium_ready();
  const auto file = from_base64(base64_file, " \t\r\n");
  if (!file) return Error{"malformed public key: not base64"};
  const auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) {
    return Error{"malformed public key: expected an untrusted comment line and a key line"};
  }
  const auto raw = from_base64(lines[1], nullptr);
  // Exactly 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key, so the copies
  // below stay inside the string. No whitespace is skipped in this inner line.
  if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES) {
    return Error{"malformed public key: the key line is not a minisign key"};
  }
  if (raw->compare(0, 2, "Ed") != 0) return Error{"malformed public key: unsupported algorithm"};
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, crypto_sign_PUBLICKEYBYTES);
  return key;
}

Status verify(const PublicKey& key, std::string_view base64_signature_file, std::string_view data) {
  sodium_ready();
  const auto file = from_base64(base64_signature_file, " \t\r\n");
  if (!file) return Error{"malformed signature: not base64"};
  const auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return Error{
        "malformed signature: expected untrusted comment, signature, trusted comment and global signature lines"};
  }
  const auto sig = from_base64(lines[1], nullptr);
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES) {
    return Error{"malformed signature: the signature line is not a minisign signature"};
  }
  // The second letter's case picks the form: "ED" signs a hash of the data, "Ed" the data itself.
  const bool prehashed = sig->compare(0, 2, "ED") == 0;
  if (!prehashed && sig->compare(0, 2, "Ed") != 0) return Error{"malformed signature: unsupported algorithm"};
  std::array<uint8_t, 8> key_id{};
  std::memcpy(key_id.data(), sig->data() + 2, 8);
  // Compared before any signature is checked, so a mismatched key gets a message with both ids
  // instead of a bare verification failure.
  if (key_id != key.key_id) {
    return Error{"signature was made with another key (key id " + key_id_hex(key_id) + ", expected " +
                 key_id_hex(key.key_id) + ")"};
  }
  const auto global = from_base64(lines[3], nullptr);
  if (!global || global->size() != crypto_sign_BYTES) {
    return Error{"malformed signature: the trusted comment signature line is not a signature"};
  }

  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int rc = 0;
  if (prehashed) {
    // The maximum is 64 bytes, the BLAKE2b-512 length that was signed; a shorter digest would not
    // verify. The null key makes the hash unkeyed.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    rc = crypto_sign_verify_detached(signature, digest, sizeof digest, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                     key.key.data());
  }
  if (rc != 0) return Error{"signature verification failed"};

  // The trusted comment is bound to this very signature.
  std::string signed_comment(sig->data() + 10, crypto_sign_BYTES);
  signed_comment += lines[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0) {
    return Error{"trusted comment signature verification failed"};
  }
  return ok_status();
}

}  // namespace orv::minisign
