# The command tests use the test session's Secret Service, whose one keyring item the key
# store's tests share.
set(VANDREL_TEST_PROPERTIES RESOURCE_LOCK secret_service)
set(VANDREL_TEST_LIBRARIES vandrel_platform_linux)
