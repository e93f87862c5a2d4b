/*
 * Wraps the seven embedded script byte arrays as text views, in the injection order the header
 * lists, without copying.
 */
#include "context/page_scripts.h"

#include "context/embedded_data.h"

namespace vandrel {
namespace {

// Reinterprets the bytes as chars; the view is valid as long as the embedded data.
std::string_view text(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

PageScripts page_scripts() {
  return {text(embedded::global_interface_script()), text(embedded::autostart_script()),
          text(embedded::dialog_script()),           text(embedded::global_shortcut_script()),
          text(embedded::notification_script()),     text(embedded::opener_script()),
          text(embedded::updater_script())};
}

}  // namespace vandrel
