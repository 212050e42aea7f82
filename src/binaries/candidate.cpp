/*
 * Builds helper candidates and checks a helper file's SHA-256 against the digest its manifest
 * entry expects. The digest functions come from libcrypto, opened at run time on the first check
 * and then kept for the rest of the process. A file is read in fixed chunks into a digest context,
 * turned into lower-case hex, and compared as text. Open, read, library and context failures are
 * all mapped onto the CandidateFailure cases, so callers see one failure type.
 */
#include "binaries/candidate.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <vector>

#include "platform/read_file.h"
#include "platform/shared_library.h"

namespace tesmar::binaries {
namespace {

// OpenSSL's SHA-256 uses the processor's SHA instructions; its library is opened when a helper
// is first checked, not at every start of the application.
struct Digests {
  // Each pointer stays null until load_digests binds it to the symbol of the same name.
  decltype(&EVP_MD_CTX_new) context_new = nullptr;
  decltype(&EVP_MD_CTX_free) context_free = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
};

// Every bind in the braced list is evaluated before the loop runs, and the loop then reports the
// first one that failed.
Result<Digests> load_digests() {
  auto library = platform::SharedLibrary::open("libcrypto.so.3");
  if (!library) return fail(std::move(library).error());
  Digests digests;
  for (Status bound :
       {library->bind("EVP_MD_CTX_new", digests.context_new), library->bind("EVP_MD_CTX_free", digests.context_free),
        library->bind("EVP_sha256", digests.sha256), library->bind("EVP_DigestInit_ex", digests.init),
        library->bind("EVP_DigestUpdate", digests.update), library->bind("EVP_DigestFinal_ex", digests.final)}) {
    if (!bound) return fail(std::move(bound).error());
  }
  return digests;
}

const Result<Digests>& digest_library() {
  // A function-local static, so the library is loaded once, on first use. A failed load is cached
  // as well and is never retried.
  static const Result<Digests> digests = load_digests();
  return digests;
}

// Only "not found" counts as Missing; every other OS error keeps its classified kind inside
// Unreadable.
CandidateFailure failure_from_os_error(int code) {
  const auto kind = platform::classify_os_error(code);
  if (kind == platform::IoErrorKind::NotFound) return {CandidateFailure::Missing{}};
  return {CandidateFailure::Unreadable{kind}};
}

// Two digits per byte, high half first; for example, the byte 0x3A gives "3a", and 32 SHA-256
// bytes give 64 digits.
std::string lower_hex(const unsigned char* bytes, std::size_t size) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

// The digest of everything the file holds, as 64 lower-case hexadecimal digits.
Result<std::string, CandidateFailure> sha256_of_file(const std::filesystem::path& path) {
  // The file is opened before the library is loaded, so a missing file is reported as Missing even
  // when libcrypto is unavailable.
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return fail(failure_from_os_error(file.error()));

  const Result<Digests>& loaded = digest_library();
  // A library that cannot be loaded or bound is reported as an unreadable file of kind Other.
  if (!loaded) return fail(CandidateFailure{CandidateFailure::Unreadable{platform::IoErrorKind::Other}});
  const Digests& digests = *loaded;
  const auto context_free = [&digests](EVP_MD_CTX* context) { digests.context_free(context); };
  // The deleter frees the context on every return path below, including read failures.
  const std::unique_ptr<EVP_MD_CTX, decltype(context_free)> context(digests.context_new(), context_free);
  if (!context || digests.init(context.get(), digests.sha256(), nullptr) != 1) {
    // A context that cannot be created or initialised is reported as OutOfMemory.
    return fail(CandidateFailure{CandidateFailure::Unreadable{platform::IoErrorKind::OutOfMemory}});
  }
  std::vector<std::byte> buffer(SHA256_READ_CHUNK);
  // Reads until a read returns zero bytes. A failed read ends the hash and is mapped like an open
  // error.
  for (;;) {
    auto count = file->read(buffer);
    if (!count) return fail(failure_from_os_error(count.error()));
    if (*count == 0) break;
    digests.update(context.get(), buffer.data(), *count);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  digests.final(context.get(), digest.data(), &digest_size);
  return lower_hex(digest.data(), digest_size);
}

}  // namespace

std::string_view binary_source_name(BinarySource source) {
  return source == BinarySource::Bundled ? "bundled" : "updated";
}

std::string CandidateFailure::message() const {
  if (std::holds_alternative<Missing>(reason)) return "file is missing";
  if (const auto* unreadable = std::get_if<Unreadable>(&reason)) {
    return "file is unreadable (" + std::string(platform::io_error_kind_name(unreadable->kind)) + ")";
  }
  const auto& mismatch = std::get<Sha256Mismatch>(reason);
  return "SHA-256 mismatch (expected " + mismatch.expected + ", actual " + mismatch.actual + ")";
}

BinaryCandidate make_binary_candidate(const ManifestEntry& entry, BinarySource source,
                                      const std::filesystem::path& folder) {
  return BinaryCandidate{folder / entry.file_name, entry.version, entry.sha256, source};
}

// The comparison is exact text, so the expected digest must already be lower case, as
// normalize_sha256 leaves it; a mismatch carries both digests for the message.
Result<void, CandidateFailure> verify_sha256(const BinaryCandidate& candidate) {
  auto actual = sha256_of_file(candidate.path);
  if (!actual) return fail(std::move(actual).error());
  if (*actual != candidate.sha256) {
    return fail(CandidateFailure{CandidateFailure::Sha256Mismatch{candidate.sha256, std::move(*actual)}});
  }
  return {};
}

}  // namespace tesmar::binaries
