// Malformed keys and signatures; real signatures by minisign are checked in the integration tests.
#include <gtest/gtest.h>

#include <sodium.h>

#include "config/generated_context.h"
#include "config/release.h"
#include "updater/minisign.h"

namespace tesmar::updater {
namespace {

// libsodium's encoded length counts a terminating NUL, so the string starts one byte longer than
// the Base64 text until pop_back removes that NUL.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// A signature file whose signature line carries these bytes.
std::string signature_file(std::string_view signature_bytes, std::string_view global = std::string(64, 'g')) {
  // Builds the four lines of a minisign signature: untrusted comment, signature, trusted comment
  // and global signature. It then Base64-encodes the whole text again, the same outer form the
  // cases use for public keys.
  return base64("untrusted comment: test\n" + base64(signature_bytes) + "\ntrusted comment: t\n" + base64(global) +
                "\n");
}

// Each case is built to pass every earlier check and fail on one step only, so the expected
// message also pins the order in which the checks run.
TEST(Minisign, MalformedKeysAndSignaturesAreRefusedAtTheirStep) {
  const std::string key(config::built_in_release().update_public_key);
  // "Ed" plus 8 key-id bytes plus 64 signature bytes is 74 bytes, the length a signature line
  // needs. "ED1234" fails on that length, and "XX" with 72 bytes passes it but fails on the
  // algorithm. The last case expects this id of 0x01 bytes not to match the built-in key.
  const std::string key_id_of_other_key = "Ed" + std::string(8, '\x01') + std::string(64, 's');
  const struct {
    const char* name;
    std::string public_key;
    std::string signature;
    const char* error;
  } cases[] = {
      {"key not Base64", "@@@", signature_file("x"), "the public key is not valid Base64"},
      {"key not UTF-8", base64("\xff\xfe"), signature_file("x"), "the public key is not valid UTF-8 text"},
      {"key without key line", base64("untrusted comment: only\n"), signature_file("x"),
       "the public key is not a minisign public key: it has no key line"},
      {"key line not Base64", base64("c\n!!!\n"), signature_file("x"), "the public key's key line is not valid Base64"},
      {"key of another algorithm", base64("c\n" + base64("EC" + std::string(40, 'k')) + "\n"), signature_file("x"),
       "the public key is not a minisign Ed25519 public key"},
      {"signature not Base64", key, "c2ln=!", "the signature is not valid Base64"},
      {"signature with three lines", key, base64("a\nb\nc\n"),
       "the signature is not a minisign signature: it has fewer than four lines"},
      {"signature line too short", key, signature_file("ED1234"),
       "the signature line has the wrong length for a minisign signature"},
      {"unknown algorithm", key, signature_file("XX" + std::string(72, 's')),
       "the signature uses an unknown algorithm"},
      {"no trusted comment", key,
       base64("c\n" + base64(key_id_of_other_key) + "\ncomment: t\n" + base64(std::string(64, 'g')) + "\n"),
       "the signature has no trusted comment line"},
      {"short global signature", key, signature_file(key_id_of_other_key, "short"),
       "the global signature has the wrong length"},
      {"another key's id", key, signature_file(key_id_of_other_key),
       "the package was signed with a different key than the one built into the application"},
  };
  for (const auto& c : cases) {
    const Status verified = verify_minisign(c.public_key, c.signature, "package");
    // Asserting failure first keeps error() from being read off a status that succeeded.
    ASSERT_FALSE(verified) << c.name;
    EXPECT_EQ(verified.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace tesmar::updater
