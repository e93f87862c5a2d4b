# The application context: build settings of the update source.

set(VANDREL_UPDATE_ENDPOINT "https://downloads.vandrel.io/vandrel-downloads/latest.json" CACHE STRING
    "Address of the update manifest latest.json")
set(VANDREL_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDU2RDIyMEE5MUNGNjZFQkQKUldTOWJ2WWNxU0RTVnNZTnNjcG1lMkRjckZndmpmY3dnaWluVk9uQWo0djZjaGMrYy9Ebmh1REoK"
    CACHE STRING "Base64 of the minisign public-key file that verifies updates")
configure_file(${CMAKE_CURRENT_LIST_DIR}/update_source.h.in
               ${CMAKE_BINARY_DIR}/generated/context/update_source.h @ONLY)
