# The update check verifies minisign signatures with libsodium and unpacks ZIP installers with
# libzip; how large an update may be is a build setting.
set(VANDREL_UPDATE_MAX_BYTES 268435456 CACHE STRING
    "Largest update download, and largest installer inside a ZIP download, in bytes")
if(NOT VANDREL_UPDATE_MAX_BYTES MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "VANDREL_UPDATE_MAX_BYTES must be a positive number of bytes")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/update_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/updater/update_settings.h @ONLY)
pkg_check_modules(LIBSODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_link_libraries(vandrel_core PUBLIC PkgConfig::LIBSODIUM PkgConfig::LIBZIP)
