#include <cstdio>

#include "config/app_config.h"

int main() {
  // The windowed shell arrives with the GTK backend; until then the program says what it is.
  std::printf("%s %s\n", tesmar::config::kProductName.data(), tesmar::config::kVersion.data());
  return 0;
}
