#pragma once

// Constant data generated when the program is built (src/context/build.cmake): the two pages as
// Brotli streams, the seven page scripts, and the default window icon's pixels decoded from
// icons/icon.ico.

#include <span>

namespace vandrel::embedded {

std::span<const unsigned char> settings_page();
std::span<const unsigned char> onboarding_page();

std::span<const unsigned char> global_interface_script();
std::span<const unsigned char> autostart_script();
std::span<const unsigned char> dialog_script();
std::span<const unsigned char> global_shortcut_script();
std::span<const unsigned char> notification_script();
std::span<const unsigned char> opener_script();
std::span<const unsigned char> updater_script();

// 32 x 32 pixels, rows top to bottom, each red, green, blue, alpha (not premultiplied).
std::span<const unsigned char> default_window_icon_pixels();

}  // namespace vandrel::embedded
