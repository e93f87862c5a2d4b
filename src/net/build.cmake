# How much of an answer of the web service is read is a build setting.
set(VANDREL_MAX_ANSWER_BYTES 1048576 CACHE STRING
    "Largest body taken from an answer of the web service (every one but an update download), in bytes")
if(NOT VANDREL_MAX_ANSWER_BYTES MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "VANDREL_MAX_ANSWER_BYTES must be a positive number of bytes")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/net_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/net/net_settings.h @ONLY)
