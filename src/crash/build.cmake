# The crash-report client: stack frames with libunwind, symbol names with libdw.
set(VANDREL_PACKAGE_NAME "vandrel-desktop" CACHE STRING "The package's name, in crash reports")
set(VANDREL_CRASH_REPORT_ADDRESS
    "https://5e0f6c2b9a8d4e71b3c6a9f02d4e8b17@reports.vandrel.io/4507312"
    CACHE STRING "Where crash reports go: https://<32 hex public key>@<host>/<project id>")
configure_file(${CMAKE_CURRENT_LIST_DIR}/crash_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/crash/crash_settings.h @ONLY)
pkg_check_modules(LIBUNWIND REQUIRED IMPORTED_TARGET libunwind)
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw)
target_link_libraries(vandrel_core PUBLIC PkgConfig::LIBUNWIND PkgConfig::LIBDW)
