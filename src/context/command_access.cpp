/*
 * Builds the access table by granting each core module's default commands to the local windows
 * "onboarding" and "settings", and admits page calls against it. admit_page_call lets the
 * program's own commands from local pages through when they are not gated. Every other call
 * collects the grants whose origin and labels fit the caller, and a denial overrides any grant. An
 * empty collection is a refusal.
 */
#include "context/command_access.h"

#include <algorithm>

#include "context/core_modules.h"
#include "util/fatal.h"

namespace vandrel {
namespace {

LabelPattern compile_fixed(std::string_view label) {
  auto pattern = LabelPattern::compile(label);
  // A fixed label that does not compile ends start-up here.
  if (!pattern) throw FatalError("called `Result::unwrap()` on an `Err` value: " + pattern.error());
  return std::move(*pattern);
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [label](const LabelPattern& p) { return p.matches(label); });
}

// A local caller fits only local rules; a remote caller needs a remote rule whose address pattern
// matches its URL. Either label list may then admit it: window label "settings" fits window
// patterns {"onboarding", "settings"} even when no webview pattern matches.
bool rule_fits(const CommandAccessRule& rule, const PageCaller& caller) {
  if (caller.local) {
    if (rule.origin != CommandAccessRule::Origin::local) return false;
  } else if (rule.origin != CommandAccessRule::Origin::remote || !rule.remote_url ||
             !rule.remote_url->matches(caller.url)) {
    return false;
  }
  return any_matches(rule.webview_patterns, caller.webview_label) ||
         any_matches(rule.window_patterns, caller.window_label);
}

constexpr std::string_view kShellPrefix = "plugin:";

}  // namespace

CommandAccessTable build_command_access_table() {
  CommandAccessTable table;
  for (const CoreModule& module : core_modules()) {
    for (std::string_view command : module.default_commands) {
      CommandAccessRule rule;
      rule.origin = CommandAccessRule::Origin::local;
      rule.window_patterns.push_back(compile_fixed("onboarding"));
      rule.window_patterns.push_back(compile_fixed("settings"));
      std::vector<CommandAccessRule> rules;
      rules.push_back(std::move(rule));
      // The key has the form "plugin:path|join". insert_or_assign keeps only the last rule for a
      // key met twice; names repeated across modules, such as "new", get distinct keys.
      table.grants.insert_or_assign(command_key(module.name, command), std::move(rules));
    }
  }
  table.own_commands_gated = false;
  return table;
}

Result<Admission> admit_page_call(const CommandAccessTable& table, std::string_view command,
                                  const PageCaller& caller) {
  // Any name without the "plugin:" prefix counts as one of the program's own commands.
  bool own = !command.starts_with(kShellPrefix);
  // Fast path: no lookup, and the admission carries no rules.
  if (own && caller.local && !table.own_commands_gated) return Admission{.own_command = true};

  Admission admission{.own_command = own};
  if (!table.denials.contains(command)) {
    if (auto granted = table.grants.find(command); granted != table.grants.end()) {
      for (const CommandAccessRule& rule : granted->second) {
        // These are pointers into the table's vectors, so the admission is usable only while the
        // table is alive and unchanged.
        if (rule_fits(rule, caller)) admission.rules.push_back(&rule);
      }
    }
  }
  // Own commands from remote pages, or from local pages when gated, also end here unless some
  // grant fits.
  if (admission.rules.empty()) {
    return make_error("Command " + std::string(command) + " not allowed by ACL");
  }
  return admission;
}

}  // namespace vandrel
