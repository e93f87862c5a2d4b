/*
 * Parses RFC 3339 date-times with a small forward-only Scanner into a UtcInstant of whole seconds
 * plus nanoseconds. parse_rfc3339 reads the fixed date and time fields in order, checks their
 * ranges, then reads an optional fraction and the offset, and requires the text to end there.
 */
#include "util/rfc3339.h"

#include <cstdint>

namespace vandrel {

namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  // Gives '\0' past the end, which no digit check accepts, so a short text fails without reading
  // out of range.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  bool take(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool take_any(std::string_view choices, char& taken) {
    if (at_end() || choices.find(text_[pos_]) == std::string_view::npos) return false;
    taken = text_[pos_++];
    return true;
  }

  // Exactly `count` decimal digits.
  bool number(int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      if (!is_digit(peek())) return false;
      value = value * 10 + (text_[pos_++] - '0');
    }
    return true;
  }

  // One or more digits as nanoseconds; digits beyond the ninth are read and ignored.
  bool fraction(int64_t& nanos) {
    if (!is_digit(peek())) return false;
    nanos = 0;
    int digits = 0;
    while (is_digit(peek())) {
      if (digits < 9) {
        nanos = nanos * 10 + (text_[pos_] - '0');
        ++digits;
      }
      ++pos_;
    }
    // Scales to nine digits: ".5" gives 500000000, and ".1234567891" keeps 123456789.
    for (; digits < 9; ++digits) nanos *= 10;
    return true;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

UtcInstant UtcInstant::from(std::chrono::system_clock::time_point time) {
  // floor keeps the fraction non-negative, so a time 0.25 s before the epoch gives second -1 and a
  // fraction of 750 ms.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  return {seconds, std::chrono::duration_cast<std::chrono::nanoseconds>(time - seconds)};
}

std::optional<UtcInstant> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  Scanner in(text);
  int y, mo, d, h, mi, s;
  char separator;
  if (!in.number(4, y) || !in.take('-') || !in.number(2, mo) || !in.take('-') || !in.number(2, d) ||
      !in.take_any("Tt ", separator) || !in.number(2, h) || !in.take(':') || !in.number(2, mi) ||
      !in.take(':') || !in.number(2, s))
    return std::nullopt;

  const year_month_day date{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  // date.ok rejects days past the end of the month, such as 2023-02-30.
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;

  int64_t nanos = 0;
  // A '.' must be followed by at least one digit.
  if (in.take('.') && !in.fraction(nanos)) return std::nullopt;

  int offset_minutes = 0;
  char sign;
  if (!in.take_any("Zz", sign)) {
    int oh, om;
    if (!in.take_any("+-", sign) || !in.number(2, oh) || !in.take(':') || !in.number(2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    // "+05:30" gives 330 minutes, and subtracting it turns 10:00 local time into 04:30 UTC.
    offset_minutes = (oh * 60 + om) * (sign == '-' ? -1 : 1);
  }
  if (!in.at_end()) return std::nullopt;

  // A leap second (60) counts as the first second of the next minute.
  const sys_seconds local = sys_days{date} + hours{h} + minutes{mi} + seconds{s};
  return UtcInstant{local - minutes{offset_minutes}, nanoseconds{nanos}};
}

}  // namespace vandrel
