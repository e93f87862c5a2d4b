# The clipboard capture decodes PNG with libpng and writes its own PNG over zlib.
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
find_package(ZLIB REQUIRED)
target_link_libraries(vandrel_core PUBLIC PkgConfig::LIBPNG ZLIB::ZLIB)
