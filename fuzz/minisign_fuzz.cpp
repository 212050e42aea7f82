// minisign texts as the updater meets them: a public-key file, a signature file and the signed
// bytes, as parts of the input separated by "\n#--#\n". With a leading 'B' the first two parts are
// taken as the Base64 that the configuration and the feed carry; otherwise they are the files'
// texts and are encoded first. A signature that verifies binds exactly the bytes it came with.
#include <sodium.h>

#include "fuzz_support.h"
#include "json/json_text.h"
#include "updater/minisign.h"

namespace {

std::string base64(std::string_view bytes) {
  std::string encoded(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.pop_back();
  return encoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar;
  std::string_view input = fuzz::as_text(data, size);
  const bool encoded = input.starts_with('B');
  if (encoded) input.remove_prefix(1);
  const auto parts = fuzz::split(input, "\n#--#\n", 3);
  const std::string key = encoded ? std::string(parts[0]) : base64(parts[0]);
  const std::string signature = encoded ? std::string(parts[1]) : base64(parts[1]);

  const Status verified = updater::verify_minisign(key, signature, parts[2]);
  if (!verified) {
    fuzz::check(fuzz::is_json_text(json::quote(verified.error())), "a refusal is readable text");
    return 0;
  }
  const std::string other = std::string(parts[2]) + "x";
  fuzz::check(!updater::verify_minisign(key, signature, other), "a signature does not fit other bytes");
  return 0;
}
