# Runs in ctest after the scenarios were discovered.
if(e2e_tests_TESTS)
  set_tests_properties(${e2e_tests_TESTS} PROPERTIES RESOURCE_LOCK
                       "desktop_session;notification_service;secret_service")
endif()
