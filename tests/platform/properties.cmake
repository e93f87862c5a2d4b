# The notifier's tests own or miss the notification service's name on the one test session bus.
set(VANDREL_TEST_PROPERTIES RESOURCE_LOCK notification_service)
# Tests of the Linux layer (the Secret Service, inotify or libnotify).
set(VANDREL_TEST_LIBRARIES vandrel_platform_linux)
