/*
 * Exercises SharedLibrary by opening the system curl library at run time, binding a typed function
 * pointer by symbol name and calling it. It also checks that a missing library or symbol gives an
 * error text that names it.
 */
#include "platform/shared_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace tesmar::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SharedLibrary, AFunctionOfALibraryOpenedWhenNeededRuns) {
  auto library = SharedLibrary::open("libcurl.so.4");
  ASSERT_TRUE(library) << library.error();
  const char* (*version)() = nullptr;
  // bind fills the typed pointer from the named symbol. If the symbol is absent, the returned
  // Status carries the message instead.
  const Status bound = library->bind("curl_version", version);
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_THAT(std::string(version()), StartsWith("libcurl/"));
}

TEST(SharedLibrary, AMissingLibraryOrFunctionIsAnErrorNamingIt) {
  const auto missing = SharedLibrary::open("libtesmar-nowhere.so.0");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), StartsWith("libtesmar-nowhere.so.0 could not be loaded: "));

  auto library = SharedLibrary::open("libcurl.so.4");
  ASSERT_TRUE(library) << library.error();
  void (*function)() = nullptr;
  const Status bound = library->bind("curl_no_such_function", function);
  ASSERT_FALSE(bound);
  EXPECT_THAT(bound.error(), HasSubstr("libcurl.so.4 has no curl_no_such_function"));
  // The test requires a failed bind to leave the caller's pointer null.
  EXPECT_EQ(function, nullptr);
}

}  // namespace
}  // namespace tesmar::platform
