# The desktop side of the Linux layer: windows and web views, the tray, the single-instance
# guard, the key grab and the clipboard.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT2GTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
# The clipboard's own bounded reads of the X selection.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(vandrel_platform_linux PUBLIC
  PkgConfig::GTK3 PkgConfig::WEBKIT2GTK PkgConfig::APPINDICATOR PkgConfig::X11 PkgConfig::XCB)
