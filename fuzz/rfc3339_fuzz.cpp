// The feed's publication dates: a text taken as an RFC 3339 date-time has its fields where they
// belong and names a day the calendar has.
#include <chrono>

#include "fuzz_support.h"
#include "updater/rfc3339.h"

namespace {

// Reads `digits` decimal digits starting at `at`, with no bounds or digit check, so it may only
// see text that is_rfc3339_date_time has already accepted; the digits '0','7' give 0*10+7 = 7.
int number_at(std::string_view text, std::size_t at, std::size_t digits) {
  int value = 0;
  for (std::size_t i = at; i < at + digits; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar;
  const std::string_view text = fuzz::as_text(data, size);
  if (!updater::is_rfc3339_date_time(text)) return 0;
  // Fixed offsets: a four-digit year, '-' at 4 and 7, 'T' at 10, ':' at 13 and 16. The shortest
  // such text is nineteen characters of date and time plus 'Z', hence 20.
  fuzz::check(text.size() >= 20 && text[4] == '-' && text[7] == '-' && (text[10] == 'T' || text[10] == 't') &&
                  text[13] == ':' && text[16] == ':',
              "the date and time stand in their places");
  // year_month_day::ok checks the day against the month's length, leap years included, so day 30
  // of month 2 fails here.
  const std::chrono::year_month_day day{std::chrono::year(number_at(text, 0, 4)),
                                        std::chrono::month(static_cast<unsigned>(number_at(text, 5, 2))),
                                        std::chrono::day(static_cast<unsigned>(number_at(text, 8, 2)))};
  fuzz::check(day.ok(), "a day the calendar has");
  // Seconds may reach 60 to admit a leap second.
  fuzz::check(number_at(text, 11, 2) <= 23 && number_at(text, 14, 2) <= 59 && number_at(text, 17, 2) <= 60,
              "a time of day");
  // The text ends with 'Z' or 'z', or with the last digit of a numeric offset such as +01:00.
  const char last = text.back();
  fuzz::check(last == 'Z' || last == 'z' || (last >= '0' && last <= '9'), "an offset at the end");
  return 0;
}
