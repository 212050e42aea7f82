#pragma once
// Where the test child program lives (built beside the tests).

#include <filesystem>

namespace tesmar::testing {

inline std::filesystem::path test_child_path() { return TESMAR_TEST_CHILD; }

}  // namespace tesmar::testing
