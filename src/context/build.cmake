# The application context: the update source as build settings, the pages compressed with Brotli,
# the page scripts and the default window icon embedded as constant data, and the icon tool.

set(VANDREL_UPDATE_ENDPOINT "https://downloads.vandrel.io/vandrel-downloads/latest.json" CACHE STRING
    "Address of the update manifest latest.json")
set(VANDREL_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDU2RDIyMEE5MUNGNjZFQkQKUldTOWJ2WWNxU0RTVnNZTnNjcG1lMkRjckZndmpmY3dnaWluVk9uQWo0djZjaGMrYy9Ebmh1REoK"
    CACHE STRING "Base64 of the minisign public-key file that verifies updates")
configure_file(${CMAKE_CURRENT_LIST_DIR}/update_source.h.in
               ${PROJECT_BINARY_DIR}/generated/context/update_source.h @ONLY)

pkg_check_modules(LIBBROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
find_program(VANDREL_BROTLI brotli REQUIRED)

# The icon tool: draws the design and writes the icon files (vandrel-icons write icons), and
# decodes the first image of icons/icon.ico for the default window icon.
file(GLOB VANDREL_ICON_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/icons/*.cpp)
list(REMOVE_ITEM VANDREL_ICON_SOURCES ${PROJECT_SOURCE_DIR}/tools/icons/main.cpp)
add_library(vandrel_icon_tools STATIC ${VANDREL_ICON_SOURCES})
target_include_directories(vandrel_icon_tools PUBLIC ${PROJECT_SOURCE_DIR}/tools)
target_link_libraries(vandrel_icon_tools PUBLIC PkgConfig::CAIRO PkgConfig::LIBPNG)
add_executable(vandrel-icons ${PROJECT_SOURCE_DIR}/tools/icons/main.cpp)
target_link_libraries(vandrel-icons PRIVATE vandrel_icon_tools)

set(embedded_dir ${PROJECT_BINARY_DIR}/generated/context)
set(embedded_inputs "")
set(embedded_entries "")
foreach(page settings onboarding)
  set(source ${PROJECT_SOURCE_DIR}/pages/${page}.html)
  set(stream ${embedded_dir}/${page}.html.br)
  add_custom_command(OUTPUT ${stream}
    COMMAND ${VANDREL_BROTLI} --force --best --lgwin=22 --output=${stream} ${source}
    DEPENDS ${source} VERBATIM)
  list(APPEND embedded_inputs ${stream})
  list(APPEND embedded_entries "${page}_page=${stream}")
endforeach()
foreach(script global_interface autostart dialog global_shortcut notification opener updater)
  set(source ${CMAKE_CURRENT_LIST_DIR}/scripts/${script}.js)
  list(APPEND embedded_inputs ${source})
  list(APPEND embedded_entries "${script}_script=${source}")
endforeach()
set(window_icon ${embedded_dir}/default_window_icon.rgba)
add_custom_command(OUTPUT ${window_icon}
  COMMAND vandrel-icons rgba ${PROJECT_SOURCE_DIR}/icons/icon.ico ${window_icon}
  DEPENDS vandrel-icons ${PROJECT_SOURCE_DIR}/icons/icon.ico VERBATIM)
list(APPEND embedded_inputs ${window_icon})
list(APPEND embedded_entries "default_window_icon_pixels=${window_icon}")

set(embedded_source ${embedded_dir}/embedded_data.cpp)
add_custom_command(OUTPUT ${embedded_source}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${embedded_source} "-DENTRIES=${embedded_entries}"
          -P ${CMAKE_CURRENT_LIST_DIR}/embed.cmake
  DEPENDS ${embedded_inputs} ${CMAKE_CURRENT_LIST_DIR}/embed.cmake VERBATIM)
target_sources(vandrel_core PRIVATE ${embedded_source})
target_link_libraries(vandrel_core PUBLIC PkgConfig::LIBBROTLIDEC)
