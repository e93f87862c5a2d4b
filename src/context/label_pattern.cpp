#include "context/label_pattern.h"

#include <algorithm>

#include "util/utf8.h"

namespace vandrel {
namespace {

// Code points of a valid UTF-8 text; any other text is read byte by byte, so every text has one
// reading.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint code_point = read_code_point(text, i);
    if (!code_point.valid) {
      out.clear();
      for (const char byte : text) out.push_back(static_cast<unsigned char>(byte));
      return out;
    }
    out.push_back(code_point.value);
    i += code_point.length;
  }
  return out;
}

}  // namespace

Result<LabelPattern> LabelPattern::compile(std::string_view pattern) {
  LabelPattern compiled;
  compiled.text_ = std::string(pattern);
  std::u32string p = code_points(pattern);
  for (std::size_t i = 0; i < p.size(); ++i) {
    Token token;
    if (p[i] == U'*') {
      // Runs of stars match as one.
      if (!compiled.tokens_.empty() && compiled.tokens_.back().kind == Token::any_run) continue;
      token.kind = Token::any_run;
    } else if (p[i] == U'?') {
      token.kind = Token::any_one;
    } else if (p[i] == U'\\') {
      if (i + 1 == p.size()) return make_error("pattern ends with an escape: " + compiled.text_);
      token.kind = Token::literal;
      token.character = p[++i];
    } else if (p[i] == U'[') {
      token.kind = Token::set;
      std::size_t j = i + 1;
      if (j < p.size() && p[j] == U'!') {
        token.negated = true;
        ++j;
      }
      bool first = true;
      while (j < p.size() && (p[j] != U']' || first)) {
        char32_t lo = p[j];
        if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
          char32_t hi = p[j + 2];
          if (hi < lo) return make_error("invalid range in pattern: " + compiled.text_);
          token.ranges.push_back({lo, hi});
          j += 3;
        } else {
          token.ranges.push_back({lo, lo});
          ++j;
        }
        first = false;
      }
      if (j >= p.size()) return make_error("unclosed character set in pattern: " + compiled.text_);
      i = j;
    } else {
      token.kind = Token::literal;
      token.character = p[i];
    }
    compiled.tokens_.push_back(std::move(token));
  }
  return compiled;
}

bool LabelPattern::takes(const Token& token, char32_t c) {
  if (token.kind == Token::literal) return c == token.character;
  if (token.kind == Token::set) {
    const bool in = std::any_of(token.ranges.begin(), token.ranges.end(),
                                [c](const Range& r) { return c >= r.first && c <= r.last; });
    return in != token.negated;
  }
  return true;
}

bool LabelPattern::matches(std::string_view text_view) const {
  const std::u32string text = code_points(text_view);
  // Every token but a star takes exactly one character, so when the tokens after a star fail,
  // only a longer run of the last star can mend it: the stars before it are never revisited.
  // That keeps the work within the text's length times the pattern's, with no recursion.
  std::size_t token = 0;
  std::size_t at = 0;
  std::size_t star = tokens_.size();  // none yet
  std::size_t star_at = 0;
  while (at < text.size()) {
    if (token < tokens_.size() && tokens_[token].kind == Token::any_run) {
      star = token++;
      star_at = at;
    } else if (token < tokens_.size() && takes(tokens_[token], text[at])) {
      ++token;
      ++at;
    } else if (star < tokens_.size()) {
      token = star + 1;
      at = ++star_at;
    } else {
      return false;
    }
  }
  while (token < tokens_.size() && tokens_[token].kind == Token::any_run) ++token;
  return token == tokens_.size();
}

}  // namespace vandrel
