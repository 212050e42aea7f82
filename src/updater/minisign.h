#pragma once
// Verifying minisign signatures: Ed25519 over the data ("Ed") or over its BLAKE2b-512
// digest ("ED"), and the global signature over the signature and its trusted comment.

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace tesmar::updater {

// `public_key_base64` is the Base64 of a minisign public-key file, `signature_base64` the
// Base64 of a minisign signature file. The error says which step refused.
Status verify_minisign(std::string_view public_key_base64, std::string_view signature_base64, std::string_view data);

// The same over a file's content: read piece by piece for "ED", mapped for "Ed".
Status verify_minisign_file(std::string_view public_key_base64, std::string_view signature_base64,
                            const std::filesystem::path& file);

}  // namespace tesmar::updater
