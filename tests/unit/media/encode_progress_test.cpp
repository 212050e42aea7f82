/*
 * Checks that encode_progress_ratio turns one ffmpeg progress line into a share of the probed
 * duration. The cases expect only an out_time line, trimmed of blanks and a carriage return, to
 * give a value, clamped to between 0 and 0.99. A duration of zero or below, the _us and _ms keys,
 * other keys and N/A give no value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "media/compress_task.h"

namespace tesmar::media {
namespace {

TEST(EncodeProgress, OutTimeOverTheProbedDurationBetweenZeroAndNinetyNineHundredths) {
  struct Case {
    const char* line;
    double duration;
    std::optional<double> ratio;
  };
  // Worked numbers: 30 s over 60 gives 0.5. Both 90 s and 59.7 s (59.7 / 60 = 0.995) reach the
  // 0.99 ceiling, and -1 s is raised to 0.
  const std::vector<Case> cases = {
      {" \tout_time=00:00:30.000000 \r", 60, 0.5},
      {"out_time=00:01:30.000000", 60, 0.99},
      {"out_time=00:00:59.700000", 60, 0.99},
      {"out_time=00:00:-01.000000", 60, 0.0},
      {"out_time=00:00:30.000000", 0, std::nullopt},
      {"out_time=00:00:30.000000", -5, std::nullopt},
      {"out_time_us=30000000", 60, std::nullopt},
      {"out_time_ms=30000000", 60, std::nullopt},
      {"frame=30", 60, std::nullopt},
      {"out_time=N/A", 60, std::nullopt},
      {"progress=end", 60, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_progress_ratio(c.duration, c.line), c.ratio) << c.line << " over " << c.duration;
  }
}

// A NaN duration is not refused the way zero and negative ones are, and the clamp leaves NaN as
// NaN.
TEST(EncodeProgress, DurationThatIsNoNumberGivesARatioThatIsNoNumber) {
  const auto ratio = encode_progress_ratio(NAN, "out_time=00:00:01.000000");
  ASSERT_TRUE(ratio.has_value());
  EXPECT_TRUE(std::isnan(*ratio));
}

}  // namespace
}  // namespace tesmar::media
