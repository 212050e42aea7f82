// What yt-dlp prints: any line through the progress parser and the tokens it cuts, any excerpt
// through the failure classes. Progress stays within its range and never turns into NaN.
#include <cmath>

#include "downloader/ytdlp_output.h"
#include "fuzz_support.h"
#include "util/text.h"

namespace {

using namespace tesmar;

bool is_prefix_of(std::string_view part, std::string_view whole) { return whole.substr(0, part.size()) == part; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = fuzz::as_text(data, size);
  if (const auto progress = downloader::parse_progress_line(line)) {
    fuzz::check(progress->ratio >= 0 && progress->ratio <= 1, "the ratio lies within 0 to 1");
    fuzz::check(!progress->speed || (!std::isnan(*progress->speed) && *progress->speed >= 0), "a speed of 0 or more");
    fuzz::check(!progress->eta || (!std::isnan(*progress->eta) && *progress->eta >= 0),
                "a remaining time of 0 or more");
  }
  if (const auto known = downloader::classify_ytdlp_error(line)) {
    fuzz::check(!known->code.empty() && text::is_valid_utf8(known->hint), "a known failure has a code and a hint");
  }
  const std::string token = downloader::take_until_whitespace(line);
  fuzz::check(is_prefix_of(token, line), "the token is where the text begins");
  const std::string digits = downloader::take_digits_and_colons(line);
  fuzz::check(is_prefix_of(digits, line) && digits.find_first_not_of("0123456789:") == std::string::npos,
              "the ETA token holds digits and colons only");
  return 0;
}
