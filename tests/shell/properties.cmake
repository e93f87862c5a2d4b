# Tests of the Linux desktop layer: GTK and WebKitGTK windows on the test session's display, the
# tray, the single-instance name and the key grab on the one test session bus and display.
set(VANDREL_TEST_LIBRARIES vandrel_platform_linux)
set(VANDREL_TEST_PROPERTIES RESOURCE_LOCK desktop_session)
# The guarded windows' web-process module.
add_dependencies(${concern}_tests vandrel-guard-extension)
target_compile_definitions(${concern}_tests PRIVATE
  VANDREL_WEB_EXTENSIONS_DIR="$<TARGET_FILE_DIR:vandrel-guard-extension>")
