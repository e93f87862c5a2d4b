# The guard's reading of paths folds characters as Unicode's compatibility and case folds do
# (ICU's NFKC_Casefold).
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(vandrel_core PUBLIC PkgConfig::ICU_UC)
