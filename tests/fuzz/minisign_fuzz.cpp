// Minisign parsing and verification on any signature or key file, given both
// as its base64 (as the manifest carries it) and as raw text. A signature that
// verifies is bound to its data and its key.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "update/minisign.h"

using orv::fuzz::require;

namespace {

// A key made for the seed signatures (tests/fuzz/corpus/minisign) over kData.
constexpr std::string_view kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzM5Mjc5QzdGMTlBQTZFOQpSV1RwcHByeHgzbVNjMXN1MzlxNHM1"
    "YWJlL0YwbnJFRjA1TVdRcXRUV250N08za2E2TCtuS2J4awo=";
constexpr std::string_view kData = "OrvaneOS update payload\n";

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

void check_key(std::string_view base64_file) {
  auto key = orv::minisign::parse_public_key(base64_file);
  if (!key) return;
  const std::string id = orv::minisign::key_id_hex(key->key_id);
  require(!id.empty() && id.size() <= 16 && id.find_first_not_of("0123456789ABCDEF") == std::string::npos,
          "a key id prints as upper-case hex", id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const orv::minisign::PublicKey key = *orv::minisign::parse_public_key(kPublicKey);
  static const orv::minisign::PublicKey other_key = [] {
    orv::minisign::PublicKey k = key;
    k.key[0] ^= 1;
    return k;
  }();
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const std::string encoded = base64(file);

  if (orv::minisign::verify(key, encoded, kData).ok()) {
    require(!orv::minisign::verify(key, encoded, std::string(kData) + "!").ok(), "a signature is bound to its data");
    require(!orv::minisign::verify(other_key, encoded, kData).ok(), "a signature is bound to its key");
  }
  (void)orv::minisign::verify(key, file, kData);
  check_key(encoded);
  check_key(file);
  return 0;
}
