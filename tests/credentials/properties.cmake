# The key store's tests share the one keyring item of the test session's Secret Service.
set(VANDREL_TEST_PROPERTIES RESOURCE_LOCK secret_service)
# Tests of the Linux layer (the Secret Service, inotify or libnotify).
set(VANDREL_TEST_LIBRARIES vandrel_platform_linux)
