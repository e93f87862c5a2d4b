# Tests of the Linux layer (the Secret Service, inotify or libnotify).
set(VANDREL_TEST_LIBRARIES vandrel_platform_linux)
