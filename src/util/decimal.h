#pragma once
// Reading decimal numbers as helper programs print them, with one strict rule for all readers.

#include <optional>
#include <string_view>

namespace tesmar::text {

// Reads an optional sign followed by either digits with at most one point (at least one digit in
// all) and an optional exponent, or one of the words inf, infinity and nan in any letter case.
// No blanks and no hexadecimal form; the value is the nearest double (overflow gives infinity,
// underflow zero). Anything else, the empty text included, gives nothing.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace tesmar::text
