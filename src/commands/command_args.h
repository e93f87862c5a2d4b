#pragma once

// Taking a command's arguments from a bridge request: the shared state, then the page's keys.
// Each taker gives the argument or the rejection text that names the command and the argument.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "util/json_tree.h"
#include "util/result.h"

namespace vandrel {

class App;
struct BridgeRequest;
struct DaemonHandle;

class CommandArgs {
 public:
  CommandArgs(const App& app, const BridgeRequest& request);

  // The registered DaemonHandle.
  Result<std::shared_ptr<DaemonHandle>> daemon() const;
  // The page's `key`: a JSON string, taken as sent.
  Result<std::string> key();
  // The page's `cfg`, read by the settings' field rules.
  Result<AppConfig> cfg();

 private:
  // The page's member `name`, once the argument object has been read.
  Result<const JsonNode*> member(std::string_view name);

  const App& app_;
  const BridgeRequest& request_;
  std::optional<Result<JsonNode>> object_;
};

}  // namespace vandrel
