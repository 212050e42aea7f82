// Asks the update service on the system bus to install a package as the application does, from
// whatever process a test starts it as: "PACKAGE SIGNATURE VERSION". Prints the answer ("installed",
// or the error) and ends with 0 when the package was installed, 1 when not, 2 for wrong arguments.
#include <cstdio>

#include "platform/os_error.h"
#include "platform/read_file.h"
#include "platform/update_service.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  auto package = tesmar::platform::ReadOnlyFile::open(argv[1]);
  if (!package) {
    std::printf("cannot open %s: %s\n", argv[1], tesmar::platform::os_error_text(package.error()).c_str());
    return 2;
  }
  const tesmar::Status installed = tesmar::platform::install_through_update_service(*package, argv[2], argv[3]);
  std::printf("%s\n", installed ? "installed" : installed.error().c_str());
  return installed ? 0 : 1;
}
