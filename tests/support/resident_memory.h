#pragma once
// The peak resident memory of the test process, for tests that show a flood of data costs a fixed
// amount of memory.

#include <cstdint>
#include <fstream>
#include <string>

namespace tesmar::testing {

// The highest resident memory of this process so far (VmHWM), in KiB.
inline std::uint64_t peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  }
  return 0;
}

// AddressSanitizer keeps freed memory in its quarantine (256 MiB), so there passing buffers add up
// to the resident memory and its growth says nothing about the code under test.
#if defined(__has_feature)  // clang
#if __has_feature(address_sanitizer)
#define TESMAR_ADDRESS_SANITIZER 1
#endif
#elif defined(__SANITIZE_ADDRESS__)  // GCC
#define TESMAR_ADDRESS_SANITIZER 1
#endif
#if defined(TESMAR_ADDRESS_SANITIZER)
inline constexpr bool kResidentMemoryTellsTheTruth = false;
#else
inline constexpr bool kResidentMemoryTellsTheTruth = true;
#endif

}  // namespace tesmar::testing
