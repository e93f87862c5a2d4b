#pragma once

// Shows a settings record in test failures as its file text.

#include <ostream>

#include "config/config.h"
#include "config/config_json.h"

namespace vandrel {

inline void PrintTo(const AppConfig& config, std::ostream* out) { *out << app_config_text(config); }

}  // namespace vandrel
