/*
 * Checks how the running copy describes itself for updates: its system and architecture, the
 * bundle type read from a 16-byte marker field in the executable, the platform keys tried against
 * a release record, and the filling of endpoint placeholders. The key and placeholder helpers take
 * an UpdateTarget, so they are tested with hand-made targets.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "updater/update_target.h"

namespace tesmar::updater {
namespace {

using namespace std::string_literals;

TEST(UpdateTarget, ThisBuildIsLinuxOnItsOwnArchitectureWithoutABundleMarker) {
  const UpdateTarget target = running_target();
  EXPECT_EQ(target.os, "linux");
#if defined(__x86_64__)
  EXPECT_EQ(target.arch, "x86_64");
#else
  EXPECT_EQ(target.arch, "aarch64");
#endif
  EXPECT_EQ(target.bundle_type, "unknown");
}

TEST(UpdateTarget, TheExecutableCarriesOneBundleMarkerForThePackagingToFind) {
  // Reading /proc/self/exe gives this test binary's bytes. The marker must occur once: a second
  // search from one byte past the first finds nothing, and the 16 bytes after the prefix hold
  // "unknown" padded with NULs.
  std::ifstream self("/proc/self/exe", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  // Built at run time, so the test's own text is not counted.
  const std::string prefix = "__TESMAR_BUNDLE_" + "TYPE__="s;
  const std::size_t first = bytes.find(prefix);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(bytes.find(prefix, first + 1), std::string::npos);
  EXPECT_EQ(bytes.substr(first + prefix.size(), 16), "unknown\0\0\0\0\0\0\0\0\0"s);
}

// A field names a bundle type only when it holds a known lowercase name followed by nothing but
// NUL bytes. A wrong case, a longer name such as "debian", or a non-NUL byte inside the padding
// reads as unknown.
TEST(UpdateTarget, TheMarkersFieldNamesAKnownBundleTypeOrReadsAsUnknown) {
  const struct {
    std::string field;
    const char* bundle_type;
  } cases[] = {
      {"nsis\0\0\0\0\0\0\0\0\0\0\0\0"s, "nsis"},     {"msi\0\0\0\0\0\0\0\0\0\0\0\0\0"s, "msi"},
      {"deb\0\0\0\0\0\0\0\0\0\0\0\0\0"s, "deb"},     {"rpm\0\0\0\0\0\0\0\0\0\0\0\0\0"s, "rpm"},
      {"appimage\0\0\0\0\0\0\0\0"s, "appimage"},     {"unknown\0\0\0\0\0\0\0\0\0"s, "unknown"},
      {"DEB\0\0\0\0\0\0\0\0\0\0\0\0\0"s, "unknown"}, {"deb\0x\0\0\0\0\0\0\0\0\0\0\0"s, "unknown"},
      {"debian\0\0\0\0\0\0\0\0\0\0"s, "unknown"},    {std::string(16, '\0'), "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(bundle_type_from_marker(c.field), c.bundle_type) << c.field.c_str();
}

// The bundle-specific key comes first and the plain os-arch key is the fallback. An unknown bundle
// type yields only the fallback.
TEST(UpdateTarget, PlatformKeysTryTheBundleTypeFirstUnlessItIsUnknown) {
  EXPECT_THAT(platform_keys({"linux", "x86_64", "deb"}), ::testing::ElementsAre("linux-x86_64-deb", "linux-x86_64"));
  EXPECT_THAT(platform_keys({"linux", "aarch64", "unknown"}), ::testing::ElementsAre("linux-aarch64"));
  EXPECT_THAT(platform_keys({"windows", "x86_64", "nsis"}),
              ::testing::ElementsAre("windows-x86_64-nsis", "windows-x86_64"));
}

// All four placeholders are replaced at every occurrence, both literally and in the uppercase
// %7B%7B…%7D%7D form. The version is percent-encoded, so "+" becomes %2B and control and UTF-8
// bytes become uppercase %XX. Lowercase %7b, other capitalisation and inner spaces are left
// untouched.
TEST(UpdateTarget, PlaceholdersAreFilledInBothSpellingsEverywhere) {
  const UpdateTarget windows{"windows", "x86_64", "nsis"};
  const struct {
    const char* endpoint;
    const char* version;
    const char* filled;
  } cases[] = {
      {"https://h/latest.json", "0.1.4", "https://h/latest.json"},
      {"https://h/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", "0.1.4",
       "https://h/windows/x86_64/0.1.4?b=nsis"},
      {"https://h/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bbundle_type%7D%7D/%7B%7Bcurrent_version%7D%7D", "0.1.4",
       "https://h/windows-x86_64/nsis/0.1.4"},
      {"https://h/{{arch}}/{{arch}}/%7B%7Barch%7D%7D", "0.1.4", "https://h/x86_64/x86_64/x86_64"},
      {"https://h/{{current_version}}", "1.0.0-rc.1+build.5", "https://h/1.0.0-rc.1%2Bbuild.5"},
      {"https://h/{{current_version}}", "1.0.0\x01\x7f\xc3\xa9", "https://h/1.0.0%01%7F%C3%A9"},
      {"https://h/{{Target}}/{{ target }}/%7b%7btarget%7d%7d", "0.1.4",
       "https://h/{{Target}}/{{ target }}/%7b%7btarget%7d%7d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_endpoint_placeholders(c.endpoint, c.version, windows), c.filled) << c.endpoint;
  }
}

}  // namespace
}  // namespace tesmar::updater
