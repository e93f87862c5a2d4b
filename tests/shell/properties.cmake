# Tests of the Linux desktop layer: GTK and WebKitGTK windows on the test session's display, the
# tray, the single-instance name and the key grab on the one test session bus and display.
set(VANDREL_TEST_LIBRARIES vandrel_platform_linux)
set(VANDREL_TEST_PROPERTIES RESOURCE_LOCK desktop_session)
