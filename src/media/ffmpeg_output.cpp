/*
 * Turns the time text of FFmpeg's progress records into seconds.
 */
#include "media/ffmpeg_output.h"

#include <array>
#include <cstddef>

#include "util/decimal.h"
#include "util/text.h"

namespace tesmar::media {

std::optional<double> parse_ffmpeg_time(std::string_view value) {
  const std::string_view trimmed = text::trim(value);
  std::array<double, 3> pieces{};
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = trimmed.find(':', start);
    // This check is reached with a fourth piece still to read, so more than two colons fail; fewer
    // than three pieces fail below. Example: "01:02:03.5" gives 3600 + 120 + 3.5 = 3723.5.
    if (count == pieces.size()) return std::nullopt;
    const auto piece = text::parse_decimal(trimmed.substr(start, colon - start));
    if (!piece) return std::nullopt;
    pieces[count++] = *piece;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (count != pieces.size()) return std::nullopt;
  return pieces[0] * 3600 + pieces[1] * 60 + pieces[2];
}

}  // namespace tesmar::media
