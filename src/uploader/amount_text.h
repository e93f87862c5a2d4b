#pragma once

// How an amount is written in the user's notice.

#include <string>

namespace vandrel {

// The shortest decimal text that reads back as `value`, in positional notation (never an
// exponent), without a decimal point when the value is whole and without grouping.
std::string amount_text(double value);

}  // namespace vandrel
