# The update check verifies minisign signatures with libsodium and unpacks ZIP installers with
# libzip.
pkg_check_modules(LIBSODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_link_libraries(vandrel_core PUBLIC PkgConfig::LIBSODIUM PkgConfig::LIBZIP)
