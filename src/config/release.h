#pragma once
// Which release this executable is: its version and the key that signs the packages it may
// update itself with. Defined by the library the executable links (`tesmar_release`, made by
// tesmar_add_release from the project's version and TESMAR_UPDATE_PUBLIC_KEY), so the same
// objects also make executables of other releases, as the tests of an update from one package
// to the next need.

#include <cstdint>
#include <string_view>

namespace tesmar::config {

struct Release {
  std::string_view version;  // "0.1.4"
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Base64 of the two-line minisign public-key file that signs update packages.
  std::string_view update_public_key;
};

const Release& built_in_release();

}  // namespace tesmar::config
