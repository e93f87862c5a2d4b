/*
 * Picks the device name for pairing from the system host name.
 */
#include "pairing/computer_name.h"

#include "platform/host_name.h"
#include "util/utf8.h"

namespace vandrel {

std::string computer_name() { return computer_name_from(host_name()); }

std::string computer_name_from(const std::optional<std::string>& host_name) {
  // A missing and an empty host name both give the fallback.
  if (!host_name || host_name->empty()) return kFallbackComputerName;
  return decode_utf8_lossy(*host_name);
}

}  // namespace vandrel
