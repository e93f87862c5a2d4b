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

# The web process's side of a guarded window (web_extension/): a module that WebKit loads into
# the web processes of the guarded windows' context. The web process is not instrumented, so
# neither is the module: the sanitizer builds' flags are left off it.
pkg_check_modules(WEBKIT2GTK_WEB_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
add_library(vandrel-guard-extension MODULE
  ${CMAKE_CURRENT_LIST_DIR}/web_extension/guard_extension.cpp)
set_target_properties(vandrel-guard-extension PROPERTIES
  PREFIX ""
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/web-extensions
  COMPILE_OPTIONS "-Wall;-Wextra;-Wpedantic;-Wshadow;-Wconversion;-Wno-sign-conversion;-Wno-missing-field-initializers;$<$<BOOL:${VANDREL_WERROR}>:-Werror>"
  LINK_OPTIONS "")
target_link_libraries(vandrel-guard-extension PRIVATE PkgConfig::WEBKIT2GTK_WEB_EXTENSION)
add_dependencies(vandrel-desktop vandrel-guard-extension)
