/*
 * Checks a date-time string against RFC 3339 with a small cursor, Reader, whose methods each
 * consume input and report success. is_rfc3339_date_time chains them in the format's order and
 * stops at the first failure. A failed step may leave the cursor moved, which does no harm because
 * the whole check has then failed.
 */
#include "updater/rfc3339.h"

namespace tesmar::updater {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Exactly `count` digits, their value in [min, max].
  bool number(int count, int min, int max, int& value) {
    // The remaining length is checked first, so the loop never reads past the end.
    if (text_.size() - pos_ < static_cast<std::size_t>(count)) return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
      const char c = text_[pos_++];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    // The range is tested only after all digits are read, so a month of "00" fails here.
    return value >= min && value <= max;
  }
  bool number(int count, int min, int max) {
    int ignored = 0;
    return number(count, min, max, ignored);
  }
  bool literal(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool one_of(char a, char b) { return literal(a) || literal(b); }
  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }
  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 1900 is not a leap year, 2000 is.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month has already passed its 1..12 check by short-circuit, so the index stays in range.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool is_rfc3339_date_time(std::string_view text) {
  Reader in(text);
  int year = 0;
  int month = 0;
  int day = 0;
  if (!in.number(4, 0, 9999, year) || !in.literal('-') || !in.number(2, 1, 12, month) || !in.literal('-') ||
      !in.number(2, 1, 31, day) || day > days_in_month(year, month)) {
    return false;
  }
  // The seconds allow a leap second.
  if (!in.one_of('T', 't') || !in.number(2, 0, 23) || !in.literal(':') || !in.number(2, 0, 59) || !in.literal(':') ||
      !in.number(2, 0, 60)) {
    return false;
  }
  // A dot must be followed by at least one digit, and the fraction has no length limit.
  if (in.literal('.') && !in.digits()) return false;
  if (in.one_of('Z', 'z')) return in.at_end();
  if (!in.one_of('+', '-')) return false;
  return in.number(2, 0, 23) && in.literal(':') && in.number(2, 0, 59) && in.at_end();
}

}  // namespace tesmar::updater
