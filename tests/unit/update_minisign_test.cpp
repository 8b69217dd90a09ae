// Signature checks against keys and signatures made by the real minisign tool.
#include <gtest/gtest.h>

#include "../fixtures/minisign_tool.h"
#include "lib/app_config.h"
#include "support.h"
#include "update/minisign.h"

namespace orv {
namespace {

using test::base64;

// Two key pairs are made once and shared by the whole suite, since each needs a run of the
// external tool. Tests sign their own data with them: key_ is the signer that verification
// expects, other_ is a foreign one.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    // Each pair gets its own folder, so the second cannot land on the files of the first.
    std::filesystem::create_directories(dir_->path() / "a");
    std::filesystem::create_directories(dir_->path() / "b");
    key_ = new test::MinisignKey(test::MinisignKey::generate(dir_->path() / "a"));
    other_ = new test::MinisignKey(test::MinisignKey::generate(dir_->path() / "b"));
  }
  static void TearDownTestSuite() {
    // The keys go before the folder they were generated in.
    delete key_;
    delete other_;
    delete dir_;
  }

  // Parses the encoded key afresh on each call, so tests that verify also pass through
  // parse_public_key.
  static minisign::PublicKey public_key() {
    auto key = minisign::parse_public_key(key_->public_key_base64());
    EXPECT_TRUE(key.ok()) << key.error();
    return *key;
  }

  // Replaces line `index` (0-based) of a .minisig text.
  static std::string with_line(const std::string& sig, size_t index, const std::string& line) {
    // The four lines of a .minisig are the untrusted comment (0), the signature (1), the trusted
    // comment (2) and the global signature (3). The text is split, one line swapped, and a newline
    // put back after each; at() throws if the index is past the end.
    std::vector<std::string> lines;
    std::istringstream in(sig);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    lines.at(index) = line;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }

  // These stay null until SetUpTestSuite runs. Pointers let the suite hooks decide when the
  // objects are built and destroyed.
  static inline test::TempDir* dir_ = nullptr;
  static inline test::MinisignKey* key_ = nullptr;
  static inline test::MinisignKey* other_ = nullptr;
};

TEST_F(MinisignTest, AcceptsPrehashedAndLegacySignaturesOfTheData) {
  // The explicit length keeps the zero byte: 19 characters of text including the newline, then
  // three raw bytes, make 22. Without it the string would end at the zero byte.
  const std::string data = std::string("the new executable\n\x00\x01\xff", 22);
  for (bool legacy : {false, true}) {
    const auto sig = key_->sign(data, {.legacy = legacy, .trusted_comment = "version 0.2.0"});
    // "E" and "d" begin with the bits 010001 010110, which base64 writes as "RW"; with "D" the
    // second group is 010100, hence "RU". This confirms that the tool made the intended kind
    // before verify is judged.
    EXPECT_EQ(sig.substr(sig.find('\n') + 1, 2), legacy ? "RW" : "RU");  // "Ed" / "ED" once decoded
    const auto status = minisign::verify(public_key(), base64(sig), data);
    EXPECT_TRUE(status.ok()) << (legacy ? "legacy: " : "prehashed: ") << status.error();
  }
}

TEST_F(MinisignTest, EmptyDataVerifies) {
  // Zero bytes can be signed like any other data, so empty input must not be taken for missing
  // input.
  EXPECT_TRUE(minisign::verify(public_key(), base64(key_->sign("")), "").ok());
}

TEST_F(MinisignTest, RefusesASignatureOfAnotherKeyNamingBothKeyIds) {
  const auto sig = other_->sign("payload");
  const auto status = minisign::verify(public_key(), base64(sig), "payload");
  ASSERT_FALSE(status.ok());
  auto theirs = minisign::parse_public_key(other_->public_key_base64());
  ASSERT_TRUE(theirs.ok());
  // The data is unchanged, so only the key is wrong. The mismatch must be reported by id, the
  // signature's first and the expected one second, and not as a general verification failure.
  EXPECT_EQ(status.error(), "signature was made with another key (key id " + minisign::key_id_hex(theirs->key_id) +
                                ", expected " + minisign::key_id_hex(public_key().key_id) + ")");
  // The ids are the ones minisign prints in the public key's comment.
  EXPECT_NE(key_->public_key_file().find(minisign::key_id_hex(public_key().key_id)), std::string::npos);
}

TEST_F(MinisignTest, RefusesTamperedDataSignatureOrTrustedComment) {
  const std::string data = "payload";
  const auto sig = key_->sign(data, {.trusted_comment = "timestamp:1 file:app"});
  // Cuts out the text between the first and second newline, which is the base64 signature line.
  const auto sig_line = sig.substr(sig.find('\n') + 1, sig.find('\n', sig.find('\n') + 1) - sig.find('\n') - 1);
  // Flip one base64 digit inside the signature bytes (past the algorithm and key id).
  std::string damaged_line = sig_line;
  // Digit 40 starts at bit 240, which is byte 30 of the decoded line. The algorithm (2 bytes) and
  // key id (8 bytes) end at byte 10, so the line still parses and names the right key. Switching
  // to B when the digit is already A guarantees a change.
  damaged_line[40] = damaged_line[40] == 'A' ? 'B' : 'A';

  // The first three cases break the signature over the data. The last leaves that one intact and
  // changes only the trusted comment, which the global signature covers, so it has an error of its
  // own.
  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    std::string error;
  } cases[] = {
      {"bytes changed after signing", sig, "payloaD", "signature verification failed"},
      {"bytes appended after signing", sig, "payload\n", "signature verification failed"},
      {"damaged signature", with_line(sig, 1, damaged_line), data, "signature verification failed"},
      {"changed trusted comment", with_line(sig, 2, "trusted comment: timestamp:2 file:app"), data,
       "trusted comment signature verification failed"},
  };
  for (const auto& c : cases) {
    const auto status = minisign::verify(public_key(), base64(c.signature), c.data);
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error(), c.error) << c.name;
  }
}

TEST_F(MinisignTest, RefusesMalformedSignatureFiles) {
  const auto sig = key_->sign("payload");
  // 2 + 72 = 74 bytes is the full size of a signature line (algorithm 2, key id 8, signature 64),
  // so it gets past the size check. The key id is foreign as well, so the expected error shows
  // that the algorithm is judged first.
  std::string unknown_algorithm_line = base64("Xx" + std::string(72, '\1'));
  // The cases follow the layers of the format from the outer base64 to the global signature.
  // "EDshort" names a known algorithm but has only 7 bytes.
  struct Case {
    const char* name;
    std::string encoded;
    std::string error;
  } cases[] = {
      {"not base64", "not base64!", "malformed signature: not base64"},
      {"two lines only", base64(sig.substr(0, sig.find("trusted comment:"))),
       "malformed signature: expected untrusted comment, signature, trusted comment and global signature lines"},
      {"no untrusted comment", base64(with_line(sig, 0, "comment: x")),
       "malformed signature: expected untrusted comment, signature, trusted comment and global signature lines"},
      {"short signature line", base64(with_line(sig, 1, base64("EDshort"))),
       "malformed signature: the signature line is not a minisign signature"},
      {"unknown algorithm", base64(with_line(sig, 1, unknown_algorithm_line)),
       "malformed signature: unsupported algorithm"},
      {"global signature not base64", base64(with_line(sig, 3, "***")),
       "malformed signature: the trusted comment signature line is not a signature"},
  };
  for (const auto& c : cases) {
    const auto status = minisign::verify(public_key(), c.encoded, "payload");
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error(), c.error) << c.name;
  }
}

TEST_F(MinisignTest, ToleratesCrlfWrappingAndUntrustedCommentEdits) {
  auto sig = key_->sign("payload");
  std::string crlf;
  for (char ch : sig) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  std::string wrapped = base64(crlf);
  // This break goes into the outer base64 text, as tools that wrap at 76 columns would put it,
  // while the CRLFs sit inside the encoded file. The decoder must skip the one and the line
  // splitter cope with the other.
  wrapped.insert(76, "\n");
  EXPECT_TRUE(minisign::verify(public_key(), wrapped, "payload").ok());
  // The untrusted comment is not signed; changing it changes nothing.
  EXPECT_TRUE(minisign::verify(public_key(), base64(with_line(sig, 0, "untrusted comment: edited")), "payload").ok());
}

TEST_F(MinisignTest, PublicKeyFileParsing) {
  const auto file = key_->public_key_file();
  const auto key_line = file.substr(file.find('\n') + 1);
  // The last case has the right size for a key, 2 + 40 = 42 bytes, but begins with the mark of
  // prehashed signatures, so only its algorithm can be at fault.
  struct Case {
    const char* name;
    std::string encoded;
    std::string error;  // empty: parses
  } cases[] = {
      {"minisign's own file", base64(file), ""},
      {"not base64", "%%%", "malformed public key: not base64"},
      {"key line only", base64(key_line), "malformed public key: expected an untrusted comment line and a key line"},
      {"truncated key", base64("untrusted comment: k\n" + key_line.substr(0, 20) + "\n"),
       "malformed public key: the key line is not a minisign key"},
      {"signature algorithm", base64("untrusted comment: k\n" + base64("ED" + std::string(40, '\0')) + "\n"),
       "malformed public key: unsupported algorithm"},
  };
  for (const auto& c : cases) {
    const auto key = minisign::parse_public_key(c.encoded);
    // Success becomes an empty string, so one comparison catches both a bad key that parses and a
    // good key that is refused.
    EXPECT_EQ(key.ok() ? "" : key.error(), c.error) << c.name;
  }
}

TEST(MinisignBuildKey, TheBuiltInKeyIsARealMinisignKey) {
  const auto key = minisign::parse_public_key(AppConfig::from_build().update_pubkey);
  ASSERT_TRUE(key.ok()) << key.error();
  // 152 base64 characters hold 112 to 114 bytes, enough for the comment line and the 56-character
  // key line together. A key file with a comment of clearly different length would fail here even
  // if it parsed.
  EXPECT_EQ(AppConfig::from_build().update_pubkey.size(), 152u);
}

}  // namespace
}  // namespace orv
