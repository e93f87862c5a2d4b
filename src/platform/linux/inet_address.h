#pragma once

// The guard's addresses as GIO holds them, and back.

#include <gio/gio.h>

#include "platform/window_guard.h"

namespace vandrel {

IpAddress ip_address_of(GInetAddress* address);
// A new reference.
GInetAddress* inet_address_of(const IpAddress& address);

}  // namespace vandrel
