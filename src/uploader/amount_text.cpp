/*
 * Writes a double as plain decimal text by taking the shortest round-trip scientific form from
 * std::to_chars and moving its decimal point by hand.
 */
#include "uploader/amount_text.h"

#include <charconv>
#include <string_view>

namespace vandrel {

std::string amount_text(double value) {
  // The scientific form gives the shortest round-trip digits and their exponent: "d.ddde±x".
  char buffer[64];
  const char* end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  const std::string_view text(buffer, size_t(end - buffer));

  std::string_view mantissa = text;
  int exponent = 0;
  if (const auto e = text.find('e'); e != std::string_view::npos) {
    mantissa = text.substr(0, e);
    std::string_view exponent_text = text.substr(e + 1);
    // std::from_chars does not accept a leading '+', so it is dropped first.
    if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  }
  const bool negative = !mantissa.empty() && mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);

  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);
  // Non-finite values have no digits to place.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::string(text);

  // The decimal point goes after digit number exponent + 1.
  std::string out = negative ? "-" : "";
  const int point = exponent + 1;
  // The point falls before the first digit: 1.25e-3 gives digits "125" and point -2, so "0.00125".
  if (point <= 0) {
    out += "0.";
    out.append(size_t(-point), '0');
    out += digits;
  } else if (size_t(point) >= digits.size()) {
    out += digits;
    out.append(size_t(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, size_t(point));
    out += '.';
    out += digits.substr(size_t(point));
  }
  return out;
}

}  // namespace vandrel
