# Facts about the project that the program and its package both state, each read from the one
# file that holds it:
#   MIME64_COPYRIGHT  the copyright line of LICENSE ("Copyright (c) <year> <holder>")
#   MIME64_HOMEPAGE   the metainfo's homepage url
#   MIME64_BUG_URL    the metainfo's bugtracker url, where --help sends bug reports
file(READ ${PROJECT_SOURCE_DIR}/LICENSE MIME64_LICENSE)
string(REGEX MATCH "Copyright \\(c\\) [^\n]*" MIME64_COPYRIGHT "${MIME64_LICENSE}")
set(MIME64_METAINFO ${PROJECT_SOURCE_DIR}/packaging/io.github.mime64.Mime64.metainfo.xml)
file(READ ${MIME64_METAINFO} MIME64_METAINFO_TEXT)
foreach(kind homepage bugtracker)
  string(REGEX MATCH "<url type=\"${kind}\">([^<]*)</url>" found "${MIME64_METAINFO_TEXT}")
  if(NOT found)
    message(FATAL_ERROR "${MIME64_METAINFO} has no <url type=\"${kind}\">")
  endif()
  set(MIME64_URL_${kind} "${CMAKE_MATCH_1}")
endforeach()
set(MIME64_HOMEPAGE "${MIME64_URL_homepage}")
set(MIME64_BUG_URL "${MIME64_URL_bugtracker}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
                                                               ${MIME64_METAINFO})
