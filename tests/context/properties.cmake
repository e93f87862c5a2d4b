# The icon and resource tests read the repository's files, run the icon tool and decode PNGs.
target_compile_definitions(${concern}_tests PRIVATE
  VANDREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  VANDREL_ICONS_TOOL="$<TARGET_FILE:vandrel-icons>")
target_link_libraries(${concern}_tests PRIVATE vandrel_icon_tools)
add_dependencies(${concern}_tests vandrel-icons)
