#pragma once

// The second half of pairing: the pairing code is exchanged for an API key, which is stored.

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "util/result.h"

namespace vandrel {

class App;

inline constexpr std::chrono::seconds kExchangeTimeout{30};

// The body of the exchange request, written compactly as {"code":…,"deviceName":…}.
struct PairExchangeRequest {
  std::string code;
  std::string device_name;  // raw, as the service lists the device
};

nlohmann::json to_json(const PairExchangeRequest& request);

// Posts the code to the service, stores the issued key, logs "paired" (never the key) and, with
// a login token in the answer, has the main window open the login page, shown and focused.
// Gives the answer's `keyName` when it is a text, else "paired". Errors: "exchange failed: …"
// when no answer came, "החלפת הקוד נכשלה (status): error-or-?" for a refusal, "no apiKey in
// exchange response", or the credential store's text. Blocks; runs in the pairing task.
Result<std::string> exchange_pairing_code(App& app, const std::string& base,
                                          const std::string& code, const std::string& device_name);

}  // namespace vandrel
