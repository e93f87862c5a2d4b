// The program's entry point. The desktop shell that runs the tray application is built on top
// of the core library; until then the program assembles its platform layer and exits.

#include <cstdio>

#include "app/app.h"
#include "app/identity.h"
#include "platform/linux/xdg_folders.h"

int main() {
  auto folders = vandrel::xdg_known_folders();
  std::printf("%s %s: settings in %s\n", vandrel::kProductName, vandrel::kVersion,
              folders.roaming_data ? folders.roaming_data->c_str() : "(none)");
  return 0;
}
