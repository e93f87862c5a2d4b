#pragma once

// Which shell commands a page may call, resolved when the program is built, and the admission
// rule that the shell applies to every call a page makes through the command bridge.
//
// The windows "onboarding" and "settings" may call the shell's 92 default core commands from
// local pages; nothing else is granted: no service command to any window, nothing to the main
// window (which shows the remote web application). The program's own commands carry no rule:
// a local page may call them all.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/label_pattern.h"
#include "util/result.h"

namespace vandrel {

struct CommandAccessRule {
  enum class Origin { local, remote };
  // Local: the application's own pages. Remote: pages whose address matches `remote_url`.
  Origin origin = Origin::local;
  std::optional<LabelPattern> remote_url;
  std::vector<LabelPattern> window_patterns;
  std::vector<LabelPattern> webview_patterns;
  // Key into CommandAccessTable::scopes_by_id.
  std::optional<std::uint64_t> scope_id;
};

using CommandRules = std::map<std::string, std::vector<CommandAccessRule>, std::less<>>;
using ScopeValues = std::vector<nlohmann::json>;

struct CommandAccessTable {
  // Command key ("plugin:" + module + "|" + command, or an own command's bare name) to the rules
  // under which it may be called; keys in ascending byte order.
  CommandRules grants;
  // Commands refused whatever `grants` holds.
  CommandRules denials;
  std::map<std::uint64_t, ScopeValues> scopes_by_id;
  std::map<std::string, ScopeValues> module_scopes;
  // True when the program lists rules for its own commands; they then need a grant too.
  bool own_commands_gated = false;
};

// The resolved table of this program. Throws FatalError when a label pattern does not compile,
// which the fixed labels never do.
CommandAccessTable build_command_access_table();

// The page that makes a call.
struct PageCaller {
  // Served by the application itself (the embedded pages); every other page is remote.
  bool local = false;
  // The page's address; what remote rules match.
  std::string_view url;
  std::string_view window_label;
  std::string_view webview_label;
};

struct Admission {
  // One of the program's own commands from a local page: runs without a lookup.
  bool own_command = false;
  // The grants that admitted a shell command; they go with the call.
  std::vector<const CommandAccessRule*> rules;
};

// Admits `command` from `caller`, or refuses it with "Command {command} not allowed by ACL" (the
// name as sent). An admitted shell command that our shell does not provide is the shell's to
// answer with its not-found text.
Result<Admission> admit_page_call(const CommandAccessTable& table, std::string_view command,
                                  const PageCaller& caller);

}  // namespace vandrel
