# The program that crashes under test, run as a child of the crash tests. Both start threads
# through GLib, as the desktop libraries do.
pkg_check_modules(CRASH_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
add_executable(crash_child ${CMAKE_CURRENT_SOURCE_DIR}/crash/crash_child.cpp)
target_link_libraries(crash_child PRIVATE vandrel_test_support PkgConfig::CRASH_GLIB)
add_dependencies(crash_tests crash_child)
target_compile_definitions(crash_tests PRIVATE CRASH_CHILD="$<TARGET_FILE:crash_child>")
set(VANDREL_TEST_LIBRARIES PkgConfig::CRASH_GLIB)
