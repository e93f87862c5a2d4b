#pragma once

// A file-name-style wildcard pattern, compiled once and matched case-sensitively against a whole
// text: "*" any run of characters, "?" one character, "[abc]", "[a-z]" and "[!abc]" one character
// of (or not of) a set, "\" takes the next character literally. Characters are UTF-8 code points.

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vandrel {

class LabelPattern {
 public:
  static Result<LabelPattern> compile(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Token {
    enum Kind { literal, any_one, any_run, set } kind;
    char32_t character = 0;
    std::vector<Range> ranges;
    bool negated = false;
  };
  static bool takes(const Token& token, char32_t c);

  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace vandrel
