#include "binaries/candidate.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <vector>

#include "platform/read_file.h"

namespace tesmar::binaries {
namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

CandidateFailure failure_from_os_error(int code) {
  const auto kind = platform::classify_os_error(code);
  if (kind == platform::IoErrorKind::NotFound) return {CandidateFailure::Missing{}};
  return {CandidateFailure::Unreadable{kind}};
}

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
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return fail(failure_from_os_error(file.error()));

  const DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return fail(CandidateFailure{CandidateFailure::Unreadable{platform::IoErrorKind::OutOfMemory}});
  }
  std::vector<std::byte> buffer(SHA256_READ_CHUNK);
  for (;;) {
    auto count = file->read(buffer);
    if (!count) return fail(failure_from_os_error(count.error()));
    if (*count == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), *count);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &digest_size);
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

Result<void, CandidateFailure> verify_sha256(const BinaryCandidate& candidate) {
  auto actual = sha256_of_file(candidate.path);
  if (!actual) return fail(std::move(actual).error());
  if (*actual != candidate.sha256) {
    return fail(CandidateFailure{CandidateFailure::Sha256Mismatch{candidate.sha256, std::move(*actual)}});
  }
  return {};
}

}  // namespace tesmar::binaries
