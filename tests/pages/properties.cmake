# The pages run in the real engine: WebKitGTK 4.1 on the test session's display.
pkg_check_modules(VANDREL_PAGE_ENGINE REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
if(NOT TARGET vandrel_page_view)
  add_library(vandrel_page_view STATIC ${CMAKE_CURRENT_LIST_DIR}/page_view.cpp)
  target_include_directories(vandrel_page_view PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_compile_definitions(vandrel_page_view PRIVATE
    VANDREL_PAGE_TESTS_DIR="${CMAKE_CURRENT_LIST_DIR}")
  target_link_libraries(vandrel_page_view PUBLIC vandrel_core PkgConfig::VANDREL_PAGE_ENGINE
                        GTest::gtest)
  # Renders the pages in their main states for the README: scripts/screenshots.
  add_executable(page_screenshots ${CMAKE_CURRENT_LIST_DIR}/page_screenshots.cpp)
  target_link_libraries(page_screenshots PRIVATE vandrel_page_view)
endif()
set(VANDREL_TEST_LIBRARIES vandrel_page_view)
