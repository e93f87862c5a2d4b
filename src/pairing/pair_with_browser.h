#pragma once

// Pairing this computer with the user's account through the browser: the service's pairing page
// hands a one-time code to a short-lived server on 127.0.0.1, and the code is exchanged for an
// API key.

#include <cstdint>
#include <functional>
#include <string>

#include "pairing/computer_name.h"
#include "util/result.h"

namespace vandrel {

class App;

// The pairing page for a server on `port`: "{base}/desktop/pair?port={port}&device={encoded}".
std::string pairing_page_address(const std::string& base, uint16_t port,
                                 const std::string& device_name);

// One whole run: listen, open the pairing page in the default browser, wait up to 300 s for the
// code, exchange it. Gives the exchange's result text, or an error text; a page address that
// parse_url does not take is not opened ("failed to open browser: not a web address").
// The listener is closed in every outcome. `device_name` names this computer to the service.
// Blocks; run it as a task.
Result<std::string> pair_with_browser(
    App& app, const std::function<std::string()>& device_name = computer_name);

}  // namespace vandrel
