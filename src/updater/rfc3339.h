#pragma once
// RFC 3339 date-times ("2024-05-01T12:30:00Z", "2024-05-01t12:30:00.5+08:00").

#include <string_view>

namespace tesmar::updater {

// Full date, "T" (or "t"), full time with optional fraction and a "Z"/"z" or "+hh:mm"/"-hh:mm"
// offset; every field within its range, the day within its month, leap years included.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace tesmar::updater
