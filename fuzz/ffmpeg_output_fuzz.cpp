// FFmpeg's progress records: any "out_time=" value through the time reader, any line through the
// compression's progress, which stays within 0 to 0.99 (or passes a value that is no number).
#include <array>
#include <cmath>
#include <limits>

#include "fuzz_support.h"
#include "media/compress_task.h"
#include "media/ffmpeg_output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar;
  const std::string_view text = fuzz::as_text(data, size);
  (void)media::parse_ffmpeg_time(text);

  constexpr std::array<double, 5> kDurations{0.04, 5.5, 3600, 1e-300, std::numeric_limits<double>::infinity()};
  for (const double duration : kDurations) {
    if (const auto ratio = media::encode_progress_ratio(duration, text)) {
      fuzz::check(std::isnan(*ratio) || (*ratio >= 0 && *ratio <= 0.99), "the ratio lies within 0 to 0.99");
    }
  }
  fuzz::check(!media::encode_progress_ratio(0, text) && !media::encode_progress_ratio(-1, text),
              "no progress without a duration");
  return 0;
}
