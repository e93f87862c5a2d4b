#include "guard/path_reading.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <array>

namespace vandrel {

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower_ascii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One round of decoding: every "%" followed by two hex digits; a stray "%" stays as written.
std::string decode_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// `code_point` as Unicode's compatibility and case folds write it (NFKC_Casefold, then the simple
// case mappings, which take "ı" to "I" and "İ" to "i"), when that is ASCII.
std::optional<std::string> ascii_fold(UChar32 code_point) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* fold = unorm2_getNFKCCasefoldInstance(&status);
  if (U_FAILURE(status)) return std::nullopt;
  std::array<UChar, 2> in{};
  int32_t in_length = 0;
  UBool error = false;
  U16_APPEND(in.data(), in_length, 2, code_point, error);
  // One that does not fit is no ASCII fold (the longest of all is 18 units, and Arabic).
  std::array<UChar, 32> out{};
  const int32_t length =
      unorm2_normalize(fold, in.data(), in_length, out.data(), out.size(), &status);
  if (U_FAILURE(status) || error) return std::nullopt;
  std::string ascii;
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U16_NEXT(out.data(), i, length, c);
    if (c >= 0x80 && u_toupper(c) < 0x80) c = u_toupper(c);
    if (c >= 0x80 && u_tolower(c) < 0x80) c = u_tolower(c);
    if (c >= 0x80) return std::nullopt;
    ascii += lower_ascii(static_cast<char>(c));
  }
  return ascii;
}

// The code point of a UTF-8 sequence at the start of `text` and its length, overlong forms
// included (a server may decode them too); none for a byte that starts no sequence.
std::optional<std::pair<UChar32, size_t>> utf8_sequence(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length = 0;
  if (lead >= 0xc0 && lead <= 0xdf)
    length = 2;
  else if (lead >= 0xe0 && lead <= 0xef)
    length = 3;
  else if (lead >= 0xf0 && lead <= 0xf7)
    length = 4;
  if (length == 0 || text.size() < length) return std::nullopt;
  UChar32 code_point = lead & (0x7f >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xc0) != 0x80) return std::nullopt;
    code_point = (code_point << 6) | (next & 0x3f);
  }
  if (code_point > 0x10ffff || (code_point >= 0xd800 && code_point <= 0xdfff)) return std::nullopt;
  return std::pair{code_point, length};
}

// The ASCII that the UTF-8 sequence at the start of `text` folds to, and the sequence's length.
std::optional<std::pair<std::string, size_t>> folded_sequence(std::string_view text) {
  const auto sequence = utf8_sequence(text);
  if (!sequence) return std::nullopt;
  const auto [code_point, length] = *sequence;
  if (code_point < 0x80) return std::pair{std::string(1, static_cast<char>(code_point)), length};
  auto ascii = ascii_fold(code_point);
  if (!ascii) return std::nullopt;
  return std::pair{std::move(*ascii), length};
}

// Characters folded to ASCII where they fold so, ASCII letters in lower case, "\" as "/".
std::string folded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto put = [&out](char c) { out += c == '\\' ? '/' : lower_ascii(c); };
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      if (const auto fold = folded_sequence(text.substr(i))) {
        for (const char c : fold->first) put(c);
        i += fold->second;
        continue;
      }
    }
    put(text[i++]);
  }
  return out;
}

std::string without_slash_runs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '/' && out.ends_with('/')) continue;
    out += c;
  }
  return out;
}

// Segment parameters dropped and dot segments resolved, a ".." above the root staying there; none
// when a ".." follows an empty segment after another one, which servers that resolve before they
// take runs of "/" as one read otherwise than those that do it after.
std::optional<std::string> resolved(std::string_view text) {
  const bool rooted = text.starts_with('/');
  if (rooted) text.remove_prefix(1);
  std::vector<std::string_view> kept;
  bool ends_in_slash = false;
  while (true) {
    const size_t slash = text.find('/');
    std::string_view segment = text.substr(0, slash);
    segment = segment.substr(0, segment.find(';'));
    const bool last = slash == std::string_view::npos;
    if (segment == "." || segment == "..") {
      if (segment == ".." && !kept.empty() && kept.back().empty()) {
        for (const auto& earlier : kept)
          if (!earlier.empty()) return std::nullopt;
      }
      if (segment == ".." && !kept.empty()) kept.pop_back();
      ends_in_slash = true;
    } else {
      kept.push_back(segment);
      ends_in_slash = false;
    }
    if (last) break;
    text.remove_prefix(slash + 1);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  if (ends_in_slash && !kept.empty()) out += '/';
  return without_slash_runs(out);
}

constexpr FoldingEscape kFoldingEscapes[] = {
    // Overlong forms of ASCII.
    {"%c[01]"},
    {"%e0%[89]"},
    {"%f0%8"},
    // Latin-1's symbols, superscripts and spaces; "ß"; "ı", "İ", "ĳ"; "ſ"; "ǆ" and the like.
    {"%c2", true},
    {"%c3%9f"},
    {"%c4%b[0-3]"},
    {"%c5%bf"},
    {"%c7%8[4-9a-c]"},
    {"%c7%b[1-3]"},
    // Modifier letters; the combining grapheme joiner and the Greek question mark.
    {"%ca%b[0-8]"},
    {"%cb%a[1-3]"},
    {"%cd%8f", true},
    {"%cd%be"},
    // The Arabic letter mark.
    {"%d8%9c", true},
    // Hangul and Khmer fillers, Mongolian variation selectors, phonetic modifier letters, "ẞ",
    // the Greek varia.
    {"%e1%85%9f", true},
    {"%e1%85%a0", true},
    {"%e1%9e%b[45]", true},
    {"%e1%a0%8[b-f]", true},
    {"%e1%b[4-6]"},
    {"%e1%ba%9e"},
    {"%e1%bf%af"},
    // Spaces, format characters, dot leaders, super- and subscripts, letterlike symbols, Roman
    // numerals, enclosed letters and digits.
    {"%e2%8[0-5]", true},
    {"%e2%9[1-3]"},
    {"%e2%a9%b[4-6]"},
    {"%e2%b1%b[cd]"},
    // The ideographic space, the Hangul filler, squared Latin abbreviations.
    {"%e3%80%80"},
    {"%e3%85%a4", true},
    {"%e3%8[9-f]"},
    {"%ea%9f%b[2-4]"},
    // Latin ligatures; variation selectors, vertical and small forms; the byte order mark;
    // fullwidth forms; the halfwidth Hangul filler; specials.
    {"%ef%ac%8[0-6]"},
    {"%ef%ac%a9"},
    {"%ef%b[89]", true},
    {"%ef%bb%bf", true},
    {"%ef%b[cd]"},
    {"%ef%be%a0", true},
    {"%ef%bf", true},
    // A modifier letter; shorthand format controls; mathematical letters and digits, musical
    // format characters; enclosed letters; segmented digits; tags.
    {"%f0%90%9e%a5"},
    {"%f0%9b%b2%a[0-3]", true},
    {"%f0%9d", true},
    {"%f0%9f%8[4-6]"},
    {"%f0%9f%af%b"},
    {"%f3%a0", true},
};

constexpr std::string_view kStructuralEscapes[] = {
    "%c[01]",    "%e0%[89]",  "%f0%8",                   // overlong forms
    "%cd%be",                                            // ";"
    "%e2%80%a4", "%e2%80%a5",                            // "." and ".."
    "%ef%b8%94", "%ef%b8%b0",                            // ";" and ".."
    "%ef%b9%92", "%ef%b9%94", "%ef%b9%a8", "%ef%b9%aa",  // ".", ";", "\", "%"
    "%ef%bc%85", "%ef%bc%8e", "%ef%bc%8f", "%ef%bc%9b",  // "%", ".", "/", ";"
    "%ef%bc%bc",                                         // "\"
};

}  // namespace

std::optional<std::vector<std::string>> path_readings(std::string_view path) {
  std::vector<std::string> readings;
  // Two servers' ways: one keeps parameters and dot segments, the other resolves them each
  // round before it decodes again.
  std::string kept(path);
  std::string resolving(path);
  for (int round = 0; round <= kMaxDecodeRounds; ++round) {
    std::string as_kept = folded(kept);
    auto as_resolved = resolved(folded(resolving));
    if (!as_resolved) return std::nullopt;
    std::string next_kept = decode_escapes(as_kept);
    std::string next_resolving = decode_escapes(*as_resolved);
    const bool settled = next_kept == as_kept && next_resolving == *as_resolved;
    readings.push_back(without_slash_runs(as_kept));
    readings.push_back(std::move(*as_resolved));
    if (settled) return readings;
    kept = std::move(next_kept);
    resolving = std::move(next_resolving);
  }
  return std::nullopt;
}

std::span<const FoldingEscape> folding_escapes() { return kFoldingEscapes; }

std::span<const std::string_view> structural_escapes() { return kStructuralEscapes; }

}  // namespace vandrel
