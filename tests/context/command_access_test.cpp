/*
 * Checks the command access table built from the core default permission sets, and how
 * admit_page_call uses it to let a page's call through or refuse it. Grants map a command key to
 * rules that name an origin, window label patterns and an optional remote URL pattern. Own
 * commands, those without the plugin: prefix, run from local pages unless the table gates them.
 * LabelPattern does the glob matching on labels and URLs. The last tests pin its syntax, its UTF-8
 * handling, and that its time and stack stay in proportion to the length of hostile patterns.
 */
#include "context/command_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "context/core_modules.h"
#include "context/permission_manifests.h"
#include "support/small_stack.h"

namespace vandrel {
namespace {

// Collects the keys in the table's iteration order, which the tests below compare with sorted
// lists.
std::vector<std::string> keys_of(const CommandRules& rules) {
  std::vector<std::string> keys;
  for (const auto& [key, _] : rules) keys.push_back(key);
  return keys;
}

TEST(CommandAccessTable, GrantsTheNinetyTwoCoreDefaultsToTheTwoLocalWindows) {
  CommandAccessTable table = build_command_access_table();
  std::vector<std::string> keys = keys_of(table.grants);
  ASSERT_EQ(keys.size(), 92u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 92u);

  std::map<std::string, int> per_module;
  for (const std::string& key : keys) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // Counts each key under the text between plugin: (7 characters) and the first '|', so
    // plugin:menu|new counts under menu.
    per_module[key.substr(7, key.find('|') - 7)]++;
  }
  EXPECT_EQ(per_module, (std::map<std::string, int>{{"app", 8},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"path", 8},
                                                    {"resources", 1},
                                                    {"tray", 12},
                                                    {"webview", 4},
                                                    {"window", 28}}));
  // The shell's own version command keeps its place in the app module.
  auto at = [&](const std::string& key) {
    // Gives a key's position in the list; a missing key gives keys.size().
    return std::find(keys.begin(), keys.end(), key) - keys.begin();
  };
  // Pins the shell's version command directly after supports_multiple_windows, with version itself
  // right behind it.
  EXPECT_EQ(at("plugin:app|" + std::string(kShellVersionCommand)),
            at("plugin:app|supports_multiple_windows") + 1);
  EXPECT_EQ(at("plugin:app|version"), at("plugin:app|supports_multiple_windows") + 2);
  // Queries only of the window module (and the shell's own maximise toggle).
  EXPECT_FALSE(table.grants.contains("plugin:window|close"));
  EXPECT_FALSE(table.grants.contains("plugin:window|set_size"));
  EXPECT_TRUE(table.grants.contains("plugin:window|title"));

  // Every grant is one local rule for exactly the onboarding and settings windows, with no
  // web-view pattern, remote URL or scope.
  for (const auto& [key, rules] : table.grants) {
    ASSERT_EQ(rules.size(), 1u) << key;
    const CommandAccessRule& rule = rules[0];
    EXPECT_EQ(rule.origin, CommandAccessRule::Origin::local) << key;
    EXPECT_FALSE(rule.remote_url) << key;
    ASSERT_EQ(rule.window_patterns.size(), 2u) << key;
    EXPECT_EQ(rule.window_patterns[0].text(), "onboarding");
    EXPECT_EQ(rule.window_patterns[1].text(), "settings");
    EXPECT_TRUE(rule.webview_patterns.empty()) << key;
    EXPECT_FALSE(rule.scope_id) << key;
  }
  EXPECT_TRUE(table.denials.empty());
  EXPECT_TRUE(table.scopes_by_id.empty());
  EXPECT_TRUE(table.module_scopes.empty());
  EXPECT_FALSE(table.own_commands_gated);
}

TEST(CommandAccessTable, IsWhatTheCoreDefaultPermissionSetsResolveTo) {
  auto manifests = build_permission_manifests();
  std::vector<std::string> names = {
      "autostart",       "core",           "core:app",  "core:event",   "core:image",  "core:menu",
      "core:path",       "core:resources", "core:tray", "core:webview", "core:window", "dialog",
      "global-shortcut", "notification",   "opener",    "updater"};
  std::vector<std::string> keys;
  for (const auto& [key, _] : manifests) keys.push_back(key);
  EXPECT_EQ(keys, names);

  std::set<std::string> resolved;
  // Expands each core:MODULE:default entry of the core set into that module's own defaults.
  // Dropping ":default" (8 characters) gives the manifest name, and dropping "core:" from that
  // gives the module.
  for (const std::string& set : manifests.at("core").default_set) {
    ASSERT_TRUE(set.starts_with("core:") && set.ends_with(":default")) << set;
    std::string manifest = set.substr(0, set.size() - 8);
    std::string module = manifest.substr(5);
    for (const std::string& permission : manifests.at(manifest).default_set) {
      ASSERT_TRUE(permission.starts_with("allow-")) << permission;
      // An allow-COMMAND permission becomes plugin:MODULE|COMMAND with hyphens turned into
      // underscores, so allow-set-title in core:window gives plugin:window|set_title.
      std::string command = permission.substr(6);
      std::replace(command.begin(), command.end(), '-', '_');
      resolved.insert("plugin:" + module + "|" + command);
    }
  }
  std::vector<std::string> granted = keys_of(build_command_access_table().grants);
  EXPECT_EQ(std::vector<std::string>(resolved.begin(), resolved.end()), granted);
  // allow_permission goes the other way, turning underscores into hyphens.
  EXPECT_EQ(allow_permission("set_as_help_menu_for_nsapp"), "allow-set-as-help-menu-for-nsapp");
  // These service manifests have empty default sets, so none of their commands is granted.
  for (const char* service : {"autostart", "dialog", "notification", "updater"}) {
    EXPECT_TRUE(manifests.at(service).default_set.empty()) << service;
  }
}

TEST(Admission, OwnCommandsRunFromLocalPagesAndShellCommandsNeedAGrant) {
  CommandAccessTable table = build_command_access_table();
  struct Case {
    const char* command;
    PageCaller caller;
    const char* expected;  // "own", "shell" or the refusal text
  };
  // settings is a local page labelled settings in both window and web view, while main is a remote
  // page.
  const PageCaller settings{.local = true,
                            .url = "vandrel://localhost/settings.html",
                            .window_label = "settings",
                            .webview_label = "settings"};
  const PageCaller onboarding{
      .local = true, .window_label = "onboarding", .webview_label = "onboarding"};
  const PageCaller main{.local = false,
                        .url = "https://app.vandrel.io/",
                        .window_label = "main",
                        .webview_label = "main"};
  // settings_case and settings_longer check exact, case-sensitive label matching; webview_only
  // gets only the web-view label right.
  const PageCaller settings_case{.local = true, .window_label = "Settings"};
  const PageCaller settings_longer{.local = true, .window_label = "settings2"};
  const PageCaller remote_in_settings{
      .local = false, .url = "https://example.org/", .window_label = "settings"};
  const PageCaller webview_only{
      .local = true, .window_label = "other", .webview_label = "settings"};
  // An unknown name without the plugin: prefix is still admitted as an own command. The prefix is
  // matched case-sensitively, so PLUGIN: also counts as own, while a remote page in a window
  // labelled settings is refused for both kinds of command.
  const Case cases[] = {
      {"get_settings", settings, "own"},
      {"start_pairing", onboarding, "own"},
      {"no_such_command", settings, "own"},
      {"get_settings", main, "Command get_settings not allowed by ACL"},
      {"plugin:window|title", settings, "shell"},
      {"plugin:app|version", onboarding, "shell"},
      {"plugin:window|close", settings, "Command plugin:window|close not allowed by ACL"},
      {"plugin:notification|notify", settings,
       "Command plugin:notification|notify not allowed by ACL"},
      {"plugin:updater|check", onboarding, "Command plugin:updater|check not allowed by ACL"},
      {"plugin:window|title", main, "Command plugin:window|title not allowed by ACL"},
      {"plugin:window|title", settings_case, "Command plugin:window|title not allowed by ACL"},
      {"plugin:window|title", settings_longer, "Command plugin:window|title not allowed by ACL"},
      {"get_settings", settings_case, "own"},
      {"get_settings", settings_longer, "own"},
      {"plugin:window|title", remote_in_settings, "Command plugin:window|title not allowed by ACL"},
      {"get_settings", remote_in_settings, "Command get_settings not allowed by ACL"},
      // Empty web-view patterns match no web view: only the window label counts.
      {"plugin:window|title", webview_only, "Command plugin:window|title not allowed by ACL"},
      {"PLUGIN:window|title", settings, "own"},
      {"plugin:Window|title", settings, "Command plugin:Window|title not allowed by ACL"},
  };
  // A refusal yields its text and an admission says whether the command is its own; an admitted
  // shell command must point at the very rule stored in the table.
  for (const Case& c : cases) {
    auto admitted = admit_page_call(table, c.command, c.caller);
    std::string outcome = !admitted.ok()          ? admitted.error()
                          : admitted->own_command ? "own"
                                                  : "shell";
    EXPECT_EQ(outcome, c.expected) << c.command << " from " << c.caller.window_label;
    if (admitted.ok() && !admitted->own_command) {
      ASSERT_EQ(admitted->rules.size(), 1u);
      EXPECT_EQ(admitted->rules[0], &table.grants.find(c.command)->second[0]);
    }
  }
}

TEST(Admission, DenialsGatedOwnCommandsAndRemoteRulesAreHonoured) {
  CommandAccessTable table = build_command_access_table();
  const PageCaller settings{.local = true, .window_label = "settings"};
  // A denial wins over the grant for the same key, even with no rules of its own.
  table.denials["plugin:window|title"] = {};
  EXPECT_EQ(admit_page_call(table, "plugin:window|title", settings).error(),
            "Command plugin:window|title not allowed by ACL");

  // Once own commands are gated they need a grant too; the pattern set* then matches the settings
  // window.
  table.own_commands_gated = true;
  EXPECT_FALSE(admit_page_call(table, "get_settings", settings).ok());
  CommandAccessRule own;
  own.window_patterns.push_back(*LabelPattern::compile("set*"));
  table.grants["get_settings"].push_back(std::move(own));
  // The admission lists the rules that let it through, here the one grant just added.
  auto gated = admit_page_call(table, "get_settings", settings);
  ASSERT_TRUE(gated.ok());
  EXPECT_TRUE(gated->own_command);
  EXPECT_EQ(gated->rules.size(), 1u);

  // A remote rule also matches the page URL against its pattern, so the same window label is
  // refused when the page comes from another site.
  CommandAccessRule remote;
  remote.origin = CommandAccessRule::Origin::remote;
  remote.remote_url = *LabelPattern::compile("https://app.vandrel.io/*");
  remote.window_patterns.push_back(*LabelPattern::compile("main"));
  table.grants["plugin:app|name"].push_back(std::move(remote));
  EXPECT_TRUE(admit_page_call(table, "plugin:app|name",
                              {.url = "https://app.vandrel.io/home", .window_label = "main"})
                  .ok());
  // The window label matches, but the URL does not match the rule's pattern.
  EXPECT_FALSE(admit_page_call(table, "plugin:app|name",
                               {.url = "https://evil.example/", .window_label = "main"})
                   .ok());
}

TEST(LabelPattern, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"settings", "settings", true},
      {"settings", "Settings", false},
      {"settings", "settings ", false},
      {"settings", "xsettings", false},
      {"settings", "", false},
      {"", "", true},
      {"set*", "settings", true},
      {"set*", "set", true},
      {"*ings", "settings", true},
      {"s*t*s", "settings", true},
      {"s*x", "settings", false},
      {"?", "é", true},
      {"??", "é", false},
      {"set?ings", "settings", true},
      {"[st]ettings", "settings", true},
      {"[!s]ettings", "settings", false},
      {"[a-z]*", "main", true},
      {"[a-z]*", "Main", false},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"[]]", "]", true},
      {"**", "anything", true},
      // A star gives back what it took after a partial match of what follows it.
      {"*ab", "aab", true},
      {"a*b*c", "abcbcx", false},
      {"a*b*c", "abxbcbc", true},
      {"*?", "", false},
      {"*??", "é", false},
      {"*?é", "xéé", true},
      // A text that is not UTF-8 is read byte by byte, so each byte is one character.
      {"?", "\xC3", true},
      {"??", "\xC3x", true},
      {"?", "\xC0\xAF", false},
      {"??", "\xC0\xAF", true},
      {"a\xFF", "a\xFF", true},
      {"[\x80-\xFF]", "\xE9", true},
      {"[\x80-\xFF]", "e", false},
      {"[\u0080-\u00FF]", "\xE9", true},
  };
  for (const Case& c : cases) {
    auto pattern = LabelPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.ok()) << c.pattern << ": " << pattern.error();
    EXPECT_EQ(pattern->matches(c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
  // An unterminated set, a trailing backslash and a reversed range fail to compile.
  for (const char* broken : {"[abc", "set\\", "[z-a]"}) {
    EXPECT_FALSE(LabelPattern::compile(broken).ok()) << broken;
  }
}

TEST(LabelPattern, HostilePatternsCostTimeAndStackInProportionToTheirLength) {
  const auto repeat = [](std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* name;
    std::string pattern;
    std::string text;
    bool matches;
  };
  // A hundred thousand "*a" pairs make a 200,000-character pattern.
  const std::string many_stars = repeat("*a", 100'000);
  const Case cases[] = {
      // With each star trying every split point, forty a took seconds.
      {"nine stars, forty a", "*a*a*a*a*a*a*a*a*a*b", std::string(40, 'a'), false},
      {"nine stars, a million a", "*a*a*a*a*a*a*a*a*a*b", std::string(1'000'000, 'a'), false},
      {"nine stars, then b", "*a*a*a*a*a*a*a*a*a*b", std::string(40, 'a') + "b", true},
      // One recursion per star ran out of stack.
      {"100,000 stars", many_stars, std::string(100'000, 'a'), true},
      {"100,000 stars, one a short", many_stars, std::string(99'999, 'a'), false},
      {"100,000 stars, then b", many_stars, std::string(100'000, 'a') + "b", false},
  };
  // The cases run on a small stack, so one recursion per star would overflow it; each match must
  // also finish within a second.
  test::on_small_stack([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto pattern = LabelPattern::compile(c.pattern);
      ASSERT_TRUE(pattern.ok()) << pattern.error();
      const auto start = std::chrono::steady_clock::now();
      // With the one-second limit, a matcher that tried every split per star would fail the
      // million-a case.
      EXPECT_EQ(pattern->matches(c.text), c.matches);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
  });
}

}  // namespace
}  // namespace vandrel
