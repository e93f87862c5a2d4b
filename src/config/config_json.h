#pragma once

// The text of config.json. Reading it back is read_app_config (config/config.h).

#include <string>

#include "config/config.h"

namespace vandrel {

// Two-space pretty JSON of the five fields in their order, without a line feed at the end.
std::string app_config_text(const AppConfig& config);

}  // namespace vandrel
