# The help pages are Markdown files under data/help/, compiled into the
# program as raw string literals (help_data). Reconfigures when one changes.
set(VREL_HELP_PAGES getting-started browsing viewing presets exporting watermarks camera-profiles plugins settings
    keyboard troubleshooting)
set(help_out "/* Made by cmake/help_pages.cmake from data/help/; do not edit. */\n")
string(APPEND help_out "extern \"C\" const char *const help_page_text[] = {\n")
foreach(page ${VREL_HELP_PAGES})
  set(file ${CMAKE_SOURCE_DIR}/data/help/${page}.md)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} text)
  string(FIND "${text}" ")vrelhelp\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the raw string's closing delimiter")
  endif()
  string(APPEND help_out "R\"vrelhelp(${text})vrelhelp\",\n")
endforeach()
string(APPEND help_out "};\n")
file(WRITE ${CMAKE_BINARY_DIR}/generated/help_pages.cpp.new "${help_out}")
file(COPY_FILE ${CMAKE_BINARY_DIR}/generated/help_pages.cpp.new ${CMAKE_BINARY_DIR}/generated/help_pages.cpp
     ONLY_IF_DIFFERENT)
