// FFmpeg's progress records: any "out_time=" value through the time reader, which gives a value
// only for three pieces and then their sum in seconds, and reads back every time FFmpeg writes;
// any line through the compression's progress, which stays within 0 to 0.99 (or passes a value
// that is no number).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "fuzz_support.h"
#include "media/compress_task.h"
#include "media/ffmpeg_output.h"
#include "util/decimal.h"
#include "util/text.h"

namespace {

using namespace tesmar;

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

void check_time_reader(std::string_view text) {
  const auto seconds = media::parse_ffmpeg_time(text);
  const std::string_view trimmed = text::trim(text);
  if (std::count(trimmed.begin(), trimmed.end(), ':') != 2) {
    fuzz::check(!seconds, "a time has exactly three pieces");
    return;
  }
  const auto pieces = fuzz::split(trimmed, ":", 3);
  const auto hours = text::parse_decimal(pieces[0]);
  const auto minutes = text::parse_decimal(pieces[1]);
  const auto rest = text::parse_decimal(pieces[2]);
  if (!hours || !minutes || !rest) {
    fuzz::check(!seconds, "a piece that is no number gives no time");
    return;
  }
  fuzz::check(seconds && same(*seconds, *hours * 3600 + *minutes * 60 + *rest), "a time is the sum of its pieces");
}

// "HH:MM:SS.ffffff" as FFmpeg writes it, from the first bytes of the input.
void check_written_time(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return;
  const unsigned hours = (data[0] << 8 | data[1]) % 10000;
  const unsigned minutes = data[2] % 60;
  const unsigned whole = data[3] % 60;
  const unsigned micro = (data[4] << 16 | data[5] << 8 | data[6]) % 1000000;
  std::array<char, 32> written{};
  std::snprintf(written.data(), written.size(), "%02u:%02u:%02u.%06u", hours, minutes, whole, micro);
  const auto seconds = media::parse_ffmpeg_time(written.data());
  const double expected = hours * 3600.0 + minutes * 60.0 + whole + micro / 1e6;
  fuzz::check(seconds && std::fabs(*seconds - expected) <= 1e-6 * std::max(1.0, expected),
              "a time as FFmpeg writes it reads back to its value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  check_time_reader(text);
  check_written_time(data, size);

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
