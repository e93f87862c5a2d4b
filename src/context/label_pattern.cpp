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

bool LabelPattern::matches(std::string_view text) const {
  return matches_from(0, code_points(text), 0);
}

bool LabelPattern::matches_from(std::size_t token, const std::u32string& text,
                                std::size_t at) const {
  for (; token < tokens_.size(); ++token) {
    const Token& t = tokens_[token];
    if (t.kind == Token::any_run) {
      for (std::size_t from = at; from <= text.size(); ++from) {
        if (matches_from(token + 1, text, from)) return true;
      }
      return false;
    }
    if (at == text.size()) return false;
    char32_t c = text[at];
    bool ok = true;
    if (t.kind == Token::literal) {
      ok = c == t.character;
    } else if (t.kind == Token::set) {
      bool in = std::any_of(t.ranges.begin(), t.ranges.end(),
                            [c](const Range& r) { return c >= r.first && c <= r.last; });
      ok = in != t.negated;
    }
    if (!ok) return false;
    ++at;
  }
  return at == text.size();
}

}  // namespace vandrel
