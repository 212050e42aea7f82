#pragma once
// Verifying minisign signatures: Ed25519 over the data ("Ed") or over its BLAKE2b-512
// digest ("ED"), and the global signature over the signature and its trusted comment.

#include <string_view>

#include "util/result.h"

namespace tesmar::updater {

// `public_key_base64` is the Base64 of a minisign public-key file, `signature_base64` the
// Base64 of a minisign signature file. The error says which step refused.
Status verify_minisign(std::string_view public_key_base64, std::string_view signature_base64, std::string_view data);

}  // namespace tesmar::updater
