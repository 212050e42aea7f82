#pragma once
// Which web links the application hands on: only those that every reader takes the same way.
// The pages read a link with the browser's URL parser, yt-dlp with its own; a link on which they
// could disagree (a backslash, user information, a host the browser rewrites, hidden characters)
// would show one site and fetch from another.

#include <string_view>

#include "util/result.h"

namespace tesmar::links {

// A link is plain when it
// - begins with "https://" or "http://" (exact letter case) and is valid UTF-8;
// - holds no control character (U+0000 to U+001F, U+007F to U+009F), no bidirectional control
//   (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and no backslash;
// - has no user information ('@' before the path);
// - names its host as dot-separated non-empty labels of ASCII letters, digits, '-' and '_', none
//   beginning with "xn--", or, when its last label is a number, as four decimal numbers 0 to 255
//   without leading zeros; an optional port is 1 to 5 digits up to 65535;
// - has no "." or ".." path segment, written plainly or with "%2e".
// Otherwise the error says why, ready to show.
Status check_plain_link(std::string_view link);

}  // namespace tesmar::links
