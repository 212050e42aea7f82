/*
 * Checks that parse_ffmpeg_time reads an out_time value of exactly three colon-separated fields as
 * hours * 3600 + minutes * 60 + seconds. Blanks are trimmed from the whole value but not allowed
 * inside a field. A field may be signed, fractional, written with an exponent or out of range:
 * 0:90:90 gives 5400 + 90 = 5490, and 00:+1:-1 gives 60 - 1 = 59. Two or four fields, an empty
 * field, N/A and trailing letters give nullopt.
 */
#include "media/ffmpeg_output.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tesmar::media {
namespace {

struct TimeCase {
  std::string value;
  std::optional<double> seconds;
};

class OutTimeValue : public ::testing::TestWithParam<TimeCase> {};

TEST_P(OutTimeValue, GivesHoursMinutesAndSecondsInSeconds) {
  EXPECT_EQ(parse_ffmpeg_time(GetParam().value), GetParam().seconds) << '"' << GetParam().value << '"';
}

INSTANTIATE_TEST_SUITE_P(Values, OutTimeValue,
                         ::testing::Values(TimeCase{"00:01:02.500000", 62.5}, TimeCase{" 00:00:01.000000\r", 1.0},
                                           TimeCase{"-1:00:00", -3600.0}, TimeCase{"0:90:90", 5490.0},
                                           TimeCase{"1.5:0:0", 5400.0}, TimeCase{"00:+1:-1", 59.0},
                                           TimeCase{"0:0:1e1", 10.0}, TimeCase{"01:02", std::nullopt},
                                           TimeCase{"1:2:3:4", std::nullopt}, TimeCase{"N/A", std::nullopt},
                                           TimeCase{"", std::nullopt}, TimeCase{"::", std::nullopt},
                                           TimeCase{"00:01:", std::nullopt}, TimeCase{"00: 1:00", std::nullopt},
                                           TimeCase{"00:01:02.5x", std::nullopt}));

}  // namespace
}  // namespace tesmar::media
