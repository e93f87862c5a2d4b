# The key store's tests share the one keyring item of the test session's Secret Service.
set(VANDREL_TEST_PROPERTIES RESOURCE_LOCK secret_service)
