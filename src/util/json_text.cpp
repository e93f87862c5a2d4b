/*
 * Encodes text as one compact JSON string literal through nlohmann's dump.
 */
#include "util/json_text.h"

#include <nlohmann/json.hpp>

namespace vandrel {

std::string json_string_text(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vandrel
