# The end-to-end scenarios start the built program in the test session. They own the session's
# notification, tray-host and single-instance names, its keyring item and its display's key grab,
# so nothing that uses those runs beside them.
target_sources(${concern}_tests PRIVATE
  ${dir}/child_process.cpp ${dir}/desktop_bus.cpp ${dir}/desktop_session.cpp
  ${dir}/x_display.cpp ${dir}/shortcut_holder.cpp)
target_include_directories(${concern}_tests PRIVATE ${dir})
# The shortcut scenario holds the key combination as another X client would.
if(NOT TARGET PkgConfig::E2E_X11)
  pkg_check_modules(E2E_X11 REQUIRED IMPORTED_TARGET x11)
endif()
target_link_libraries(${concern}_tests PRIVATE PkgConfig::E2E_X11)
# The pages' text is read as assistive technology reads it, over the accessibility bus, by a
# program of its own.
pkg_check_modules(E2E_ATSPI REQUIRED IMPORTED_TARGET atspi-2 gobject-2.0)
add_executable(vandrel-accessible-texts ${dir}/accessible_texts_main.cpp)
target_link_libraries(vandrel-accessible-texts PRIVATE PkgConfig::E2E_ATSPI)
add_dependencies(${concern}_tests vandrel-accessible-texts)
target_compile_definitions(${concern}_tests PRIVATE
  VANDREL_ACCESSIBLE_TEXTS="$<TARGET_FILE:vandrel-accessible-texts>"
  VANDREL_PROGRAM="$<TARGET_FILE:vandrel-desktop>"
  VANDREL_E2E_DIR="${dir}"
  VANDREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(${concern}_tests vandrel-desktop)
set(VANDREL_TEST_LIBRARIES vandrel_platform_linux)
set(VANDREL_TEST_PROPERTIES TIMEOUT 600)
# Test properties cannot carry a list through test discovery, so the locks are set by a script that
# runs after the discovered tests were added.
cmake_language(EVAL CODE "cmake_language(DEFER CALL set_property DIRECTORY APPEND PROPERTY
               TEST_INCLUDE_FILES [[${dir}/resource_locks.cmake]])")

# The screenshots of the user guide are taken by a program of the same desktop (scripts/screenshots).
add_executable(vandrel-screenshots ${dir}/screenshots_main.cpp ${dir}/child_process.cpp
               ${dir}/desktop_bus.cpp ${dir}/desktop_session.cpp ${dir}/x_display.cpp)
target_include_directories(vandrel-screenshots PRIVATE ${dir})
target_compile_definitions(vandrel-screenshots PRIVATE
  VANDREL_ACCESSIBLE_TEXTS="$<TARGET_FILE:vandrel-accessible-texts>"
  VANDREL_PROGRAM="$<TARGET_FILE:vandrel-desktop>" VANDREL_E2E_DIR="${dir}")
target_link_libraries(vandrel-screenshots PRIVATE vandrel_test_support vandrel_platform_linux)
add_dependencies(vandrel-screenshots vandrel-desktop)
