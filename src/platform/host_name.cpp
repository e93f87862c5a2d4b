/*
 * Reads the host name through gethostname into a zeroed buffer whose last byte it never writes.
 */
#include "platform/host_name.h"

#include <unistd.h>

#include <climits>
#include <cstring>

namespace vandrel {

std::optional<std::string> host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  std::string text(name, strnlen(name, sizeof name));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace vandrel
