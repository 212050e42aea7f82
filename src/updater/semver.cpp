/*
 * Parses, prints and orders Semantic Versioning strings. parse_semver reads the three numbers with
 * read_number, then the pre-release and build parts, each checked by check_identifiers. Its errors
 * quote the offending character through char_text. compare_semver orders by the numbers, then the
 * pre-release, then the build metadata. It uses compare_identifiers and compare_numeric, so
 * numeric identifiers of any length compare by value without being converted.
 */
#include "updater/semver.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "util/text.h"

namespace tesmar::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Only ASCII letters, digits and the hyphen are allowed; any other byte, non-ASCII ones included,
// is refused.
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// Splits on every dot and keeps empty pieces: "a..b" gives "a", "", "b", and "" gives one empty
// piece, which lets check_identifiers reject empty segments.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// The character at `pos` in quotes: all of its bytes, so that the message stays UTF-8; bytes that
// are no character show as U+FFFD.
std::string char_text(std::string_view text, std::size_t pos) {
  char32_t ignored = 0;
  const std::size_t length = text::decode_code_point(text, pos, ignored);
  return "'" + (length == 0 ? std::string("\uFFFD") : std::string(text.substr(pos, length))) + "'";
}

// Reads one of the three numbers at `pos`; advances past it.
Result<std::uint64_t> read_number(std::string_view text, std::size_t& pos, std::string_view name) {
  const std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  if (pos == start) {
    // Running out of input at any number is reported as an empty string, even after earlier
    // numbers were read, as in "1.2.".
    if (start == text.size()) return fail("empty string, expected a semver version");
    return fail("unexpected character " + char_text(text, start) + " while parsing " + std::string(name) +
                " version number");
  }
  // A lone "0" is fine, but "01" is not.
  if (pos - start > 1 && text[start] == '0') {
    return fail("invalid leading zero in " + std::string(name) + " version number");
  }
  std::uint64_t value = 0;
  // Digits beyond what 64 bits hold make from_chars report out of range, e.g.
  // 18446744073709551616.
  const auto [end, error] = std::from_chars(text.data() + start, text.data() + pos, value);
  if (error != std::errc() || end != text.data() + pos) {
    return fail("value out of range for " + std::string(name) + " version number");
  }
  return value;
}

// Checks dot-separated identifiers; numeric pre-release identifiers may not have leading zeros.
Status check_identifiers(std::string_view text, std::string_view part, bool numeric_without_leading_zero) {
  for (std::string_view identifier : split_dots(text)) {
    if (identifier.empty()) return fail("empty identifier segment in " + std::string(part));
    for (std::size_t i = 0; i < identifier.size(); ++i) {
      if (!is_identifier_char(identifier[i])) {
        return fail("unexpected character " + char_text(identifier, i) + " in " + std::string(part));
      }
    }
    // Leading zeros are refused only in all-digit pre-release identifiers; "0a", and "01" in build
    // metadata, both pass.
    if (numeric_without_leading_zero && identifier.size() > 1 && identifier[0] == '0' && all_digits(identifier)) {
      return fail("invalid leading zero in " + std::string(part) + " identifier");
    }
  }
  return {};
}

// Digit strings of any length, by value; equal values by length (so "1" < "01" in build metadata).
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // With leading zeros dropped, equal length means comparing text is comparing value: "0012" and
  // "9" become "12" and "9", and 12 wins by length.
  const auto trim_zeros = [](std::string_view text) {
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
  };
  const std::string_view va = trim_zeros(a);
  const std::string_view vb = trim_zeros(b);
  if (va.size() != vb.size()) return va.size() <=> vb.size();
  if (const auto order = va.compare(vb) <=> 0; order != 0) return order;
  // Equal values tie-break on their written length, so "1" < "01" and only identical strings
  // compare equal.
  return a.size() <=> b.size();
}

// Numeric identifiers rank below alphanumeric ones; a shorter list that is a prefix ranks lower.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const auto left = split_dots(a);
  const auto right = split_dots(b);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const bool left_numeric = all_digits(left[i]);
    const bool right_numeric = all_digits(right[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (left_numeric && right_numeric) {
      order = compare_numeric(left[i], right[i]);
    } else if (left_numeric != right_numeric) {
      // A numeric identifier ranks below an alphanumeric one, e.g. "rc.1" < "rc.a".
      order = left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      // Alphanumeric identifiers compare by bytes, so uppercase ranks below lowercase.
      order = left[i].compare(right[i]) <=> 0;
    }
    if (order != 0) return order;
  }
  // When all shared identifiers are equal, the longer list ranks higher: "rc" < "rc.1".
  return left.size() <=> right.size();
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  std::size_t pos = 0;
  const std::string_view names[] = {"major", "minor", "patch"};
  std::uint64_t* numbers[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    auto number = read_number(text, pos, names[i]);
    if (!number) return fail(number.error());
    *numbers[i] = *number;
    // No dot is expected after the patch number.
    if (i == 2) break;
    if (pos == text.size())
      return fail("unexpected end of input while parsing " + std::string(names[i]) + " version number");
    if (text[pos] != '.') {
      return fail("unexpected character " + char_text(text, pos) + " after " + std::string(names[i]) +
                  " version number");
    }
    ++pos;
  }
  if (pos < text.size() && text[pos] != '-' && text[pos] != '+') {
    return fail("unexpected character " + char_text(text, pos) + " after patch version number");
  }
  if (pos < text.size() && text[pos] == '-') {
    // The pre-release runs to the first '+' or to the end: "1.2.3-rc.1+b.5" gives "rc.1" and
    // leaves pos at the '+'.
    const std::size_t plus = text.find('+', pos);
    version.pre_release = std::string(text.substr(pos + 1, plus == std::string_view::npos ? plus : plus - pos - 1));
    if (Status valid = check_identifiers(version.pre_release, "pre-release", true); !valid) return fail(valid.error());
    pos = plus == std::string_view::npos ? text.size() : plus;
  }
  if (pos < text.size()) {
    // Here pos is always at a '+'. An empty part, as in "1.2.3-" or "1.2.3+", is then caught as an
    // empty identifier segment.
    version.build = std::string(text.substr(pos + 1));
    if (Status valid = check_identifiers(version.build, "build metadata", false); !valid) return fail(valid.error());
  }
  return version;
}

// Parsing refuses leading zeros, so printing a parsed version gives text that parses back to an
// equal SemVer.
std::string to_string(const SemVer& version) {
  std::string text =
      std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major <=> b.major;
  if (a.minor != b.minor) return a.minor <=> b.minor;
  if (a.patch != b.patch) return a.patch <=> b.patch;
  // A pre-release ranks below the release itself: 1.0.0-rc.1 < 1.0.0.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (!a.pre_release.empty()) {
    if (const auto order = compare_identifiers(a.pre_release, b.pre_release); order != 0) return order;
  }
  if (a.build.empty() != b.build.empty()) {
    // The build metadata decides last, e.g. 1.0.0 < 1.0.0+1 < 1.0.0+01 < 1.0.0+a.
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (a.build.empty()) return std::strong_ordering::equal;
  return compare_identifiers(a.build, b.build);
}

}  // namespace tesmar::updater
