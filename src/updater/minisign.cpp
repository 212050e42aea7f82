/*
 * Parses minisign public-key and signature files, each given as the Base64 of the file's text, and
 * verifies them with libsodium. decode_pair decodes both, starts libsodium and requires matching
 * key ids. The two public entry points then choose what was signed: the data itself for "Ed", its
 * BLAKE2b-512 digest for "ED". check_signatures requires both the signature and the global
 * signature over the signature plus its trusted comment, so an edited trusted comment is refused
 * even when the package matches.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/read_file.h"
#include "util/text.h"

namespace tesmar::updater {
namespace {

constexpr std::size_t kKeyIdSize = 8;
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

struct PublicKey {
  // The 8 bytes that follow the algorithm tag in the key line; the signature must carry the same
  // bytes.
  std::array<unsigned char, kKeyIdSize> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  // Set when the algorithm tag is "ED", meaning the signature covers the BLAKE2b-512 digest rather
  // than the bytes.
  bool prehashed = false;
  std::array<unsigned char, kKeyIdSize> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

Result<std::string> base64_decode(std::string_view text, std::string_view what) {
  // Decoded Base64 is shorter than its text, so the text's length is enough room.
  std::string bytes(text.size(), '\0');
  std::size_t size = 0;
  const char* end = nullptr;
  // Passing no characters to ignore means any blank or line break makes decoding fail, which is
  // why callers trim lines first.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                        &size, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail(std::string(what) + " is not valid Base64");
  }
  bytes.resize(size);
  return bytes;
}

// The Base64 layer of the setting or feed, then the file's text.
Result<std::string> decode_file_text(std::string_view base64, std::string_view what) {
  auto bytes = base64_decode(base64, what);
  if (!bytes) return bytes;
  if (!text::is_valid_utf8(*bytes)) return fail(std::string(what) + " is not valid UTF-8 text");
  return bytes;
}

// Splits on LF and drops one trailing CR per line; a final newline adds no empty line. For
// example, "a\r\nb\n" gives ["a", "b"], and "" gives no lines.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& out, std::string_view bytes) {
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<unsigned char>(bytes[i]);
}

Result<PublicKey> decode_public_key(std::string_view base64) {
  auto text = decode_file_text(base64, "the public key");
  if (!text) return fail(text.error());
  const auto lines = text_lines(*text);
  if (lines.size() < 2) return fail("the public key is not a minisign public key: it has no key line");
  auto bytes = base64_decode(trim_ascii(lines[1]), "the public key's key line");
  if (!bytes) return fail(bytes.error());
  // The expected layout is the two-byte tag "Ed", 8 key-id bytes and the 32-byte Ed25519 key: 42
  // bytes in all.
  if (bytes->size() != 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES || bytes->compare(0, 2, "Ed") != 0) {
    return fail("the public key is not a minisign Ed25519 public key");
  }
  PublicKey key;
  copy_bytes(key.key_id, std::string_view(*bytes).substr(2, kKeyIdSize));
  copy_bytes(key.key, std::string_view(*bytes).substr(2 + kKeyIdSize));
  return key;
}

Result<Signature> decode_signature(std::string_view base64) {
  auto text = decode_file_text(base64, "the signature");
  if (!text) return fail(text.error());
  const auto lines = text_lines(*text);
  // The lines are the untrusted comment, the signature, the trusted comment and the global
  // signature; any later lines are ignored.
  if (lines.size() < 4) return fail("the signature is not a minisign signature: it has fewer than four lines");
  auto bytes = base64_decode(trim_ascii(lines[1]), "the signature line");
  if (!bytes) return fail(bytes.error());
  Signature signature;
  // The tag, key id and 64-byte signature make 74 bytes.
  if (bytes->size() != 2 + kKeyIdSize + crypto_sign_BYTES) {
    return fail("the signature line has the wrong length for a minisign signature");
  }
  if (bytes->compare(0, 2, "ED") == 0) {
    signature.prehashed = true;
  } else if (bytes->compare(0, 2, "Ed") != 0) {
    return fail("the signature uses an unknown algorithm");
  }
  copy_bytes(signature.key_id, std::string_view(*bytes).substr(2, kKeyIdSize));
  copy_bytes(signature.signature, std::string_view(*bytes).substr(2 + kKeyIdSize));
  if (!lines[2].starts_with(kTrustedCommentPrefix)) {
    return fail("the signature has no trusted comment line");
  }
  // The comment is kept untrimmed, because the global signature is checked against these exact
  // bytes.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
  auto global = base64_decode(trim_ascii(lines[3]), "the global signature");
  if (!global) return fail(global.error());
  if (global->size() != crypto_sign_BYTES) return fail("the global signature has the wrong length");
  copy_bytes(signature.global_signature, *global);
  return signature;
}

bool ed25519_verify(const std::array<unsigned char, crypto_sign_BYTES>& signature, std::string_view message,
                    const std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>& key) {
  // libsodium returns 0 only when the signature verifies.
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

// The key and the signature, decoded and known to belong together.
struct SignedBy {
  PublicKey key;
  Signature signature;
};

Result<SignedBy> decode_pair(std::string_view public_key_base64, std::string_view signature_base64) {
  // Both public entry points pass through here, so libsodium is started before any hashing or
  // verification.
  if (sodium_init() < 0) return fail("the signature library could not start");
  auto key = decode_public_key(public_key_base64);
  if (!key) return fail(key.error());
  auto signature = decode_signature(signature_base64);
  if (!signature) return fail(signature.error());
  // A key-id mismatch is refused before any signature is computed.
  if (signature->key_id != key->key_id) {
    return fail("the package was signed with a different key than the one built into the application");
  }
  return SignedBy{*key, std::move(*signature)};
}

using Blake2b512 = std::array<unsigned char, crypto_generichash_BYTES_MAX>;

Blake2b512 blake2b_512(std::string_view data) {
  Blake2b512 digest{};
  // An unkeyed BLAKE2b hash of the full 64 bytes, which is what the "ED" form signs.
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                     nullptr, 0);
  return digest;
}

std::string_view as_text(const Blake2b512& digest) {
  // This is a view into `digest`, which must outlive it. At the call in verify_minisign, the
  // temporary lives until check_signatures returns.
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// The signature over the bytes (or their digest), then the global signature over the signature
// and its trusted comment.
Status check_signatures(const SignedBy& signed_by, std::string_view signed_bytes) {
  if (!ed25519_verify(signed_by.signature.signature, signed_bytes, signed_by.key.key)) {
    return fail("the signature does not match the package");
  }
  // The global message is the 64 signature bytes followed by the trusted comment text.
  std::string global_message(signed_by.signature.signature.begin(), signed_by.signature.signature.end());
  global_message += signed_by.signature.trusted_comment;
  if (!ed25519_verify(signed_by.signature.global_signature, global_message, signed_by.key.key)) {
    return fail("the signature's trusted comment does not verify");
  }
  return {};
}

std::string file_error(const std::filesystem::path& file, int error) {
  return "cannot read the package " + platform::path_to_text(file) + ": " + platform::os_error_text(error);
}

// Read piece by piece, so memory stays the same whatever the package's size.
Result<Blake2b512> blake2b_512_of_file(const std::filesystem::path& file) {
  auto opened = platform::ReadOnlyFile::open(file);
  if (!opened) return fail(file_error(file, opened.error()));
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  // A 64 KiB buffer, reused for each read.
  std::vector<std::byte> buffer(std::size_t{1} << 16);
  for (;;) {
    auto got = opened->read(buffer);
    // A read interrupted by a signal is retried rather than failing the check.
    if (!got && got.error() == EINTR) continue;
    if (!got) return fail(file_error(file, got.error()));
    // A read of zero bytes means the end of the file.
    if (*got == 0) break;
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), *got);
  }
  Blake2b512 digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

}  // namespace

Status verify_minisign(std::string_view public_key_base64, std::string_view signature_base64, std::string_view data) {
  auto signed_by = decode_pair(public_key_base64, signature_base64);
  if (!signed_by) return fail(signed_by.error());
  if (!signed_by->signature.prehashed) return check_signatures(*signed_by, data);
  return check_signatures(*signed_by, as_text(blake2b_512(data)));
}

Status verify_minisign_file(std::string_view public_key_base64, std::string_view signature_base64,
                            const std::filesystem::path& file) {
  auto signed_by = decode_pair(public_key_base64, signature_base64);
  if (!signed_by) return fail(signed_by.error());
  if (signed_by->signature.prehashed) {
    auto digest = blake2b_512_of_file(file);
    if (!digest) return fail(digest.error());
    return check_signatures(*signed_by, as_text(*digest));
  }
  // Ed25519 over the bytes themselves needs them all at once.
  auto mapped = platform::MappedFile::map(file);
  if (!mapped) return fail(file_error(file, mapped.error()));
  // `mapped` stays alive until check_signatures has finished with its bytes.
  return check_signatures(*signed_by, mapped->bytes());
}

}  // namespace tesmar::updater
