#include "guard/content_guard.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "guard/path_reading.h"

namespace vandrel {
namespace {

using Kind = GuardedRequest::Kind;

ContentGuard guard_for(const std::string& window_url) {
  auto guard = ContentGuard::for_main_window(window_url);
  EXPECT_TRUE(guard.has_value()) << window_url;
  return *guard;
}

// The request rules as the engine applies them to a sub-resource request: blocked by a shut-out
// pattern that no exception undoes, or by a program-only pattern.
class Rules {
 public:
  explicit Rules(const RequestRules& rules)
      : shut_out_(compiled(rules.shut_out)),
        exceptions_(compiled(rules.shut_out_exceptions)),
        program_only_(compiled(rules.program_only)) {}
  Rules(const Rules&) = delete;
  Rules& operator=(const Rules&) = delete;
  ~Rules() {
    for (auto* list : {&shut_out_, &exceptions_, &program_only_})
      for (auto& pattern : *list) regfree(&pattern);
  }

  bool block(const std::string& url) const {
    return (matches(shut_out_, url) && !matches(exceptions_, url)) || matches(program_only_, url);
  }

 private:
  static std::vector<regex_t> compiled(const std::vector<std::string>& patterns) {
    std::vector<regex_t> out(patterns.size());
    for (size_t i = 0; i < patterns.size(); ++i)
      // POSIX extended expressions take the dialect's patterns as they stand.
      EXPECT_EQ(regcomp(&out[i], patterns[i].c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB), 0)
          << patterns[i];
    return out;
  }
  static bool matches(const std::vector<regex_t>& patterns, const std::string& url) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const regex_t& pattern) {
      return regexec(&pattern, url.c_str(), 0, nullptr, 0) == 0;
    });
  }

  std::vector<regex_t> shut_out_;
  std::vector<regex_t> exceptions_;
  std::vector<regex_t> program_only_;
};

GuardVerdict navigation(const ContentGuard& guard, const std::string& url) {
  return guard.decide({.kind = Kind::kNavigation, .url = url});
}

constexpr auto kRefuse = GuardVerdict::kRefuse;
constexpr auto kAdmit = GuardVerdict::kAdmit;

// Addresses as WebKit writes them: scheme and host in lower case, no default port, escapes kept.
struct Case {
  const char* url;
  GuardVerdict navigation;  // a page's navigation there, of any frame
  bool blocked;             // a sub-resource request there, by the engine's rules
};

void check(const ContentGuard& guard, const std::vector<Case>& cases) {
  const Rules rules(guard.request_rules());
  for (const auto& c : cases) {
    EXPECT_EQ(navigation(guard, c.url), c.navigation) << c.url;
    EXPECT_EQ(rules.block(c.url), c.blocked) << c.url;
  }
}

TEST(ContentGuard, ShutsOutEveryListenerOfThisComputerInTheEnginesSpellings) {
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4321/pair?code=x", kRefuse, true},
      {"http://127.0.0.1/pair?code=x", kRefuse, true},  // the default port, as never written
      {"http://127.0.0.1./", kRefuse, true},
      {"http://user:pw@127.0.0.1:9/", kRefuse, true},
      {"http://0.0.0.0:9/", kRefuse, true},
      {"http://[::1]:9/", kRefuse, true},
      {"http://[::]:9/", kRefuse, true},
      {"http://[::ffff:7f00:1]:9/", kRefuse, true},
      {"ws://127.0.0.1:9/", kRefuse, true},
      {"wss://localhost/", kRefuse, true},
      {"http://localhost:9/", kRefuse, true},
      {"http://localhost../", kRefuse, true},
      {"http://a.b.localhost:9/x", kRefuse, true},
      {"http://a~b.localhost:9/", kRefuse, true},
      // Labels that the address reader does not take are refused all the same.
      {"http://a!b.localhost:9/", kRefuse, true},
      {"http://a$b.localhost:9/", kRefuse, true},
      {"http://a+b.localhost:9/", kRefuse, true},
      {"http://a%21b.localhost:9/", kRefuse, true},
      {"http://!.localhost:9/", kRefuse, true},
      {"http://127.0.0.1:9/%zz", kRefuse, true},
      {"blob:http://127.0.0.1:9/0c4f", kRefuse, false},  // its origin is the listener's
      // Not this computer's listeners.
      {"http://127.0.0.2:9/", kAdmit, false},
      {"http://notlocalhost/", kAdmit, false},
      {"http://localhost.example/", kAdmit, false},
      {"http://localhostx/", kAdmit, false},
      {"https://example.com/localhost/", kAdmit, false},
      {"https://example.com/?u=http://127.0.0.1:9/", kAdmit, false},
      {"about:blank", kAdmit, false},
      {"data:text/html,x", kAdmit, false},
      {"blob:https://app.vandrel.io/0c4f", kAdmit, false},
      // What cannot be read is refused.
      {"http://a!b.example/", kRefuse, false},
      {"blob:blob:https://app.vandrel.io/0c4f", kRefuse, false},
      {"no address", kRefuse, false},
      {"", kRefuse, false},
  };
  check(guard_for("https://app.vandrel.io/"), cases);
}

TEST(ContentGuard, KeepsTheSignInPageForTheProgramInEverySpellingAServerMayRead) {
  const std::vector<Case> cases = {
      {"https://app.vandrel.io/desktop/login?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/login", kRefuse, true},
      {"https://app.vandrel.io/Desktop//LOGIN/?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/%6Cogin?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/%256Cogin?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop%2Flogin?token=t", kRefuse, true},
      {"https://app.vandrel.io/%5Cdesktop/login?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/login;x?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/login;?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/login%3Bx?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/login%00?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/login%20?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/login.?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/login/more", kRefuse, true},
      {"https://u:p@app.vandrel.io/desktop/login?token=t", kRefuse, true},
      // Segment parameters, which servers drop from every segment.
      {"https://app.vandrel.io/desktop;x/login?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop;/login?token=t", kRefuse, true},
      {"https://app.vandrel.io/;x/desktop/login?token=t", kRefuse, true},
      // Dot segments that appear once decoded, in the engine's spellings too.
      {"https://app.vandrel.io/x/..%2Fdesktop/login?token=t", kRefuse, true},
      {"https://app.vandrel.io/x/%2e%2e%2fdesktop/login?token=t", kRefuse, true},
      {"https://app.vandrel.io/x/%252e%252e/desktop/login?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/.%2Flogin?token=t", kRefuse, true},
      {"https://app.vandrel.io/x/..;/desktop/login?token=t", kRefuse, true},
      // Characters that fold to ASCII, or to nothing; escapes that decoding completes.
      {"https://app.vandrel.io/de%C5%BFktop/login?token=t", kRefuse, true},
      {"https://app.vandrel.io/des%E2%84%AAtop/login?token=t", kRefuse, true},
      {"https://app.vandrel.io/%EF%BD%84esktop/login?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/log%C4%B1n?token=t", kRefuse, true},
      {"https://app.vandrel.io/desk%C2%ADtop/login?token=t", kRefuse, true},
      {"https://app.vandrel.io/desktop/%%36%63ogin?token=t", kRefuse, true},
      // What servers may resolve in two ways, or what never stops decoding.
      {"https://app.vandrel.io/desktop/%2F..%2Flogin?token=t", kRefuse, true},
      {"https://app.vandrel.io/%2525252525252525252525252525252525x", kRefuse, true},
      // Escapes that do not decode stay as written, and the address is still read.
      {"https://app.vandrel.io/desktop/login?token=t#%zz", kRefuse, true},
      {"https://app.vandrel.io/desktop/login?token=t&x=%zz", kRefuse, true},
      {"https://app.vandrel.io/desktop/login?token=t%", kRefuse, true},
      // The rest of the application, and the sign-in page of other origins.
      {"https://app.vandrel.io/", kAdmit, false},
      {"https://app.vandrel.io/%zz", kAdmit, false},
      {"https://app.vandrel.io/login", kAdmit, false},
      {"https://app.vandrel.io/desktop/logout", kAdmit, false},
      {"https://app.vandrel.io/desktop/pair?port=1", kAdmit, false},
      {"https://app.vandrel.io/documents/%D7%97%D7%A9%D7%91%D7%95%D7%A0%D7%99%D7%AA.pdf", kAdmit,
       false},
      {"https://app.vandrel.io/%D7%90/desktop/login", kAdmit, false},
      {"https://app.vandrel.io/x/desktop/login", kAdmit, false},
      {"https://app.vandrel.io/%D7%A9%D7%9C%D7%95%D7%9D", kAdmit, false},
      {"https://app.vandrel.io/%D7%A9%D7%9C%D7%95%D7%9D/desktop/login", kAdmit, false},
      {"https://app.vandrel.io/desktop/%D7%A9", kAdmit, false},
      {"https://app.vandrel.io/caf%C3%A9/%D8%B3%D9%84%D8%A7%D9%85/%E6%97%A5%E6%9C%AC", kAdmit,
       false},
      {"https://app.vandrel.io/d%C3%A9sktop/login", kAdmit, false},
      {"https://app.vandrel.io/%F0%9F%98%80/x.y.pdf;", kAdmit, false},
      {"https://app.vandrel.io/documents/x;v=2/y", kAdmit, false},
      {"https://app.vandrel.io/desktop/x/..%2Flogout", kAdmit, true},
      // Refused by the rules more broadly than the decision does: an escaped "%", ".", "/", "\" or
      // ";", or a "." before a segment parameter, anywhere in the path.
      {"https://app.vandrel.io/files/100%25.pdf", kAdmit, true},
      {"https://app.vandrel.io/files/a%2Fb", kAdmit, true},
      {"https://app.vandrel.io/files/a.;b", kAdmit, true},
      {"https://app.vandrel.io:8443/desktop/login?token=t", kAdmit, false},
      {"http://app.vandrel.io/desktop/login?token=t", kAdmit, false},
      {"https://other.example/desktop/login?token=t", kAdmit, false},
  };
  check(guard_for("https://app.vandrel.io/"), cases);
}

TEST(ContentGuard, ReadsTheOwnOriginAsTheEngineWritesIt) {
  // A service on this computer's port 80: its own pages stay reachable, its sign-in page does not.
  check(guard_for("http://127.0.0.1/"),
        {
            {"http://127.0.0.1/", kAdmit, false},
            {"http://127.0.0.1/app.js", kAdmit, false},
            {"http://127.0.0.1/desktop/login?token=t", kRefuse, true},
            {"http://127.0.0.1:4321/", kRefuse, true},
            {"http://localhost/", kRefuse, true},
            {"https://127.0.0.1/", kRefuse, true},
        });
  // A written default port is the same origin as none.
  check(guard_for("https://app.vandrel.io:443"),
        {
            {"https://app.vandrel.io/desktop/login?token=t", kRefuse, true},
            {"https://app.vandrel.io/", kAdmit, false},
        });
  // A service address with a path: the sign-in page is the one the program forms from it.
  check(guard_for("https://h.example/app"),
        {
            {"https://h.example/app/desktop/login?token=t", kRefuse, true},
            {"https://h.example/app//Desktop/%6cogin?token=t", kRefuse, true},
            {"https://h.example/app/", kAdmit, false},
            {"https://h.example/desktop/login?token=t", kAdmit, false},
        });
  check(guard_for("http://127.0.0.1:8080/"), {
                                                 {"http://127.0.0.1:8080/x", kAdmit, false},
                                                 {"http://127.0.0.1:8081/", kRefuse, true},
                                                 {"http://127.0.0.1/", kRefuse, true},
                                             });
  // A host with final dots is that host, the window's own included.
  check(guard_for("http://app.test:8080/"),
        {
            {"http://app.test.:8080/desktop/login?token=t", kRefuse, true},
            {"http://app.test..:8080/desktop;x/login?token=t", kRefuse, true},
            {"http://u@app.test.:8080/%EF%BD%84esktop/login?token=t", kRefuse, true},
            {"http://app.test.:8080/app", kAdmit, false},
            {"http://app.test.:8081/desktop/login?token=t", kAdmit, false},
            {"http://app.test.x:8080/desktop/login?token=t", kAdmit, false},
        });
  check(guard_for("http://app.test./"), {{"http://app.test/desktop/login?token=t", kRefuse, true}});
  check(guard_for("http://127.0.0.1:8080/"), {{"http://127.0.0.1.:8080/x", kAdmit, false}});
  EXPECT_FALSE(ContentGuard::for_main_window("about:blank").has_value());
  EXPECT_FALSE(ContentGuard::for_main_window("not an address").has_value());
}

TEST(ContentGuard, AdmitsTheSignInPageOnlyAsTheProgramsOwnLoadAndItsRedirects) {
  const ContentGuard guard = guard_for("https://app.vandrel.io/");
  const std::string login = "https://app.vandrel.io/desktop/login?token=ours";
  const auto with_load = [&](const std::string& url, const std::string& program_load) {
    return guard.decide({.kind = Kind::kNavigation, .url = url, .program_load = program_load});
  };
  EXPECT_EQ(with_load(login, login), GuardVerdict::kAdmitProgramLoad);
  EXPECT_EQ(with_load(login, "HTTPS://App.Vandrel.io:443/desktop/login?token=ours"),
            GuardVerdict::kAdmitProgramLoad);
  EXPECT_EQ(with_load(login, "https://app.vandrel.io/desktop/login?token=OURS"), kRefuse);
  EXPECT_EQ(with_load(login, login + "&x"), kRefuse);
  EXPECT_EQ(with_load("https://app.vandrel.io/desktop/login;x?token=ours", login), kRefuse);
  EXPECT_EQ(with_load("https://app.vandrel.io./desktop/login?token=ours", login),
            GuardVerdict::kAdmitProgramLoad);
  EXPECT_EQ(with_load("https://app.vandrel.io./desktop/login?token=theirs", login), kRefuse);
  // Another page while the program's load waits is judged as any.
  EXPECT_EQ(with_load("https://app.vandrel.io/", login), kAdmit);
  EXPECT_EQ(with_load("http://127.0.0.1:9/", "http://127.0.0.1:9/"), kRefuse);

  // A service that drops the token by a redirect to its own path keeps the sign-in going.
  const auto redirect = [&](const std::string& url, bool follows) {
    return guard.decide({.kind = Kind::kRedirect, .url = url, .follows_program_load = follows});
  };
  EXPECT_EQ(redirect("https://app.vandrel.io/desktop/login", true), kAdmit);
  EXPECT_EQ(redirect("https://app.vandrel.io/desktop/login?token=theirs", false), kRefuse);
  EXPECT_EQ(redirect("http://127.0.0.1:9/", true), kRefuse);
  EXPECT_EQ(redirect("https://app.vandrel.io/", false), kAdmit);

  // A new window goes to the browser only when admitted.
  const auto new_window = [&](const std::string& url) {
    return guard.decide({.kind = Kind::kNewWindow, .url = url, .program_load = url});
  };
  EXPECT_EQ(new_window("https://other.example/"), kAdmit);
  EXPECT_EQ(new_window("http://127.0.0.1:4321/pair?code=theirs"), kRefuse);
  EXPECT_EQ(new_window("http://a!b.localhost:4321/pair?code=theirs"), kRefuse);
  EXPECT_EQ(new_window(login), kRefuse);
}

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
  return out;
}

std::string hex(unsigned char c, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  return {'%', digits[c >> 4], digits[c & 15]};
}

// Every byte escaped, as the engine writes what is not ASCII.
std::string escaped(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) out += hex(static_cast<unsigned char>(c), true);
  return out;
}

// A spelling of one letter of the path that a server may read as that letter.
std::string spell_letter(char c, std::mt19937& random) {
  const auto byte = static_cast<unsigned char>(c);
  const std::string digits = hex(byte).substr(1);
  switch (random() % 12) {
    case 0:
      return std::string(1, static_cast<char>(std::toupper(byte)));
    case 1:
      return hex(byte, random() % 2 == 0);
    case 2:
      return "%25" + digits;
    case 3:  // escapes that decoding completes
      return "%" + hex(static_cast<unsigned char>(digits[0])) +
             hex(static_cast<unsigned char>(digits[1]));
    case 4:
      return "%" + std::string(1, digits[0]) + hex(static_cast<unsigned char>(digits[1]));
    case 5:  // fullwidth
      return escaped(utf8(U'\uff41' + (c - 'a')));
    case 6:  // mathematical bold
      return escaped(utf8(U'\U0001d41a' + (c - 'a')));
    case 7: {  // a letter's own compatibility or case form, where it has one
      const char32_t own = c == 's' ? U'\u017f' : c == 'k' ? U'\u212a' : c == 'i' ? U'\u0131' : 0;
      return own != 0 ? escaped(utf8(own)) : std::string(1, c);
    }
    case 8: {  // after a character that folds to nothing
      const char32_t nothing[] = {U'\u00ad', U'\u200b', U'\ufeff', U'\ufe0f', U'\U000e0041'};
      return escaped(utf8(nothing[random() % 5])) + c;
    }
    default:
      return std::string(1, c);
  }
}

// A spelling of the path `path` ("/desktop/login") that a server may read as it: letters spelled
// as above, "/" in its spellings, segment parameters, and detours that dot segments take back.
std::string spell_path(std::string_view path, std::mt19937& random) {
  const std::vector<std::string> detours = {"zz/..;/",      "zz/..;x/",
                                            "zz/..%2F",     "zz%2F..%2F",
                                            "zz/%2e%2e%2f", "zz/%252e%252e/",
                                            "zz/.%2e%2F",   "zz/%E2%80%A5/",
                                            "zz/.%C2%AD./", "zz/%EF%BC%8E%EF%BC%8E/",
                                            ".;/",          ".%2F",
                                            "%252e/",       "zz/%C0%AE%C0%AE/"};
  const std::vector<std::string> parameters = {";x", ";", ";a=b", "%3Bx"};
  std::string spelled;
  bool after_literal_slash = false;
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c != '/') {
      // A segment may go by way of a detour, after a "/" that is written as one.
      if (after_literal_slash && random() % 6 == 0) spelled += detours[random() % detours.size()];
      after_literal_slash = false;
      spelled +=
          std::isalpha(static_cast<unsigned char>(c)) ? spell_letter(c, random) : std::string(1, c);
      continue;
    }
    const bool literal = random() % 3 != 0;
    // Parameters end where the next "/" is written: only there do they leave the rest as it is.
    if (i > 0 && literal && random() % 4 == 0) spelled += parameters[random() % parameters.size()];
    if (literal) {
      spelled += random() % 2 ? "/" : "//";
    } else {
      const std::vector<std::string> escapes = {"%5C", "%2F", "%252F", "%EF%BC%8F"};
      spelled += i == 0 ? "/" : escapes[random() % escapes.size()];
    }
    after_literal_slash = literal || i == 0;
  }
  return spelled;
}

// Every spelling of the sign-in page's path, in a large sample: whatever a server reads as it is
// program-only, and the engine's rules block it too.
TEST(ContentGuard, TheRulesBlockEverySpellingThatTheDecisionCallTheSignInPage) {
  for (const std::string base : {"https://app.vandrel.io", "https://h.example/app"}) {
    const ContentGuard guard = guard_for(base);
    const RequestRules request_rules = guard.request_rules();
    const Rules rules(request_rules);
    const std::string path = base.ends_with("/app") ? "/app/desktop/login" : "/desktop/login";
    const std::string origin = base.substr(0, base.find('/', 8));
    std::mt19937 random(7);
    const std::vector<std::string> tails = {"",  "?token=t", ";x", "%3Bx", "%00",
                                            ".", "/",        "x",  "%20",  "#%zz"};
    for (int sample = 0; sample < 4000; ++sample) {
      const std::string url = origin + spell_path(path, random) + tails[random() % tails.size()];
      ASSERT_TRUE(guard.program_only(url)) << url;
      ASSERT_TRUE(rules.block(url)) << url;
      ASSERT_EQ(navigation(guard, url), kRefuse) << url;
    }
    // The engine's dialect has no alternation and no counted repeats.
    for (const auto* list :
         {&request_rules.shut_out, &request_rules.shut_out_exceptions, &request_rules.program_only})
      for (const auto& pattern : *list) {
        EXPECT_EQ(pattern.find('|'), std::string::npos) << pattern;
        EXPECT_EQ(pattern.find('{'), std::string::npos) << pattern;
      }
  }
}

// Ordinary paths, in a large sample of words in several scripts, stay open to the application's
// pages, frames and workers.
TEST(ContentGuard, TheRulesLeaveOrdinaryPathsOpen) {
  const ContentGuard guard = guard_for("https://app.vandrel.io");
  const Rules rules(guard.request_rules());
  std::mt19937 random(11);
  const std::vector<std::string> letters = {"a",
                                            "d",
                                            "e",
                                            "k",
                                            "l",
                                            "s",
                                            "z",
                                            "0",
                                            "7",
                                            "-",
                                            "_",
                                            "~",
                                            "D",
                                            "L",
                                            escaped("\u05d0"),
                                            escaped("\u05e9"),
                                            escaped("\u05dd"),  // Hebrew
                                            escaped("\u0633"),
                                            escaped("\u0644"),  // Arabic
                                            escaped("\u0434"),
                                            escaped("\u0416"),  // Cyrillic
                                            escaped("\u03b4"),
                                            escaped("\u00e9"),
                                            escaped("\u00fc"),
                                            escaped("\u0142"),
                                            escaped("\u65e5"),
                                            escaped("\u3042"),
                                            escaped("\uac00"),
                                            escaped("\U0001f600")};
  for (int sample = 0; sample < 2000; ++sample) {
    std::string path;
    for (size_t segment = 0, segments = 1 + random() % 3; segment < segments; ++segment) {
      path += "/";
      for (size_t letter = 0, length = 1 + random() % 8; letter < length; ++letter)
        path += letters[random() % letters.size()];
      if (random() % 3 == 0) path += ".pdf";
    }
    const std::string url = "https://app.vandrel.io" + path;
    if (guard.program_only(url)) continue;  // a path that does begin with the sign-in page's
    ASSERT_FALSE(rules.block(url)) << url;
  }
}

// Every character that the readings fold to ASCII, taken from Unicode's own data: the rules
// block it where the sign-in path has a letter, and anywhere when it may end a segment or make a
// dot segment; the letters of the scripts that paths are written in stay open.
TEST(ContentGuard, TheRulesCoverEveryCharacterThatFoldsToASCII) {
  const ContentGuard guard = guard_for("https://app.vandrel.io");
  const Rules rules(guard.request_rules());
  const std::string origin = "https://app.vandrel.io";
  const auto is_structural = [](char c) {
    return std::string_view("./\\;%").find(c) != std::string_view::npos;
  };
  int folding = 0;
  for (char32_t c = 0x80; c <= 0x10ffff; ++c) {
    if (c >= 0xd800 && c <= 0xdfff) continue;
    const std::string bytes = utf8(c);
    const auto readings = path_readings("/a" + bytes + "b");
    ASSERT_TRUE(readings);
    const std::string& as_written = readings->front();
    if (!std::all_of(as_written.begin(), as_written.end(),
                     [](char b) { return static_cast<unsigned char>(b) < 0x80; }))
      continue;
    ++folding;
    // What it folds to, with the "/" of a "\" taken back.
    const std::string fold = as_written.substr(2, as_written.size() - 3);
    const std::string code = escaped(bytes);
    ASSERT_TRUE(rules.block(origin + "/" + escaped(bytes) + "esktop/login")) << code;
    if (fold.empty()) {
      ASSERT_TRUE(rules.block(origin + "/x/." + escaped(bytes) + "./")) << code;
      ASSERT_TRUE(rules.block(origin + "/x/" + escaped(bytes) + "../")) << code;
    }
    // A fold with a letter or a digit in it, or of three dots or more, is never a dot segment
    // nor a segment's end.
    const bool structural = !fold.empty() && std::all_of(fold.begin(), fold.end(), is_structural) &&
                            fold.find("...") == std::string::npos;
    if (structural) {
      ASSERT_TRUE(rules.block(origin + "/x/y" + escaped(bytes))) << code;
    }
  }
  EXPECT_GT(folding, 5000);
  const std::vector<std::pair<char32_t, char32_t>> scripts = {
      {0x05d0, 0x05ea}, {0x0621, 0x064a}, {0x0410, 0x044f}, {0x0391, 0x03c9},
      {0x00c0, 0x00de}, {0x00e0, 0x00ff}, {0x0100, 0x012f}, {0x0134, 0x017e},
      {0x1ea0, 0x1ef9}, {0x0905, 0x0939}, {0x0e01, 0x0e2e}, {0x3041, 0x3096},
      {0x30a1, 0x30fa}, {0x4e00, 0x4fff}, {0xac00, 0xadff}, {0x1f600, 0x1f64f}};
  for (const auto& [first, last] : scripts)
    for (char32_t c = first; c <= last; ++c) {
      if (c == 0xd7 || c == 0xdf || c == 0xf7) continue;  // "×", "ß" (which folds), "÷"
      const std::string letter = escaped(utf8(c));
      ASSERT_FALSE(rules.block(origin + "/" + letter + "/desktop/" + letter + ".x")) << letter;
    }
}

}  // namespace
}  // namespace vandrel
