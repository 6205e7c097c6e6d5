# Facts about the project that the program and its package both state:
#   MIME64_COPYRIGHT     the copyright line of LICENSE ("Copyright (c) <year> <holder>")
#   MIME64_HOMEPAGE      the project's homepage, a build setting
#   MIME64_BUG_URL       where users report bugs, a build setting
#   MIME64_RELEASE_DATE  the date of the newest release that the metainfo lists (YYYY-MM-DD)
# The project has no public address yet, so both settings are empty by default: where one is
# empty, every field and line that would give it is left out, never filled with a guess.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE MIME64_LICENSE)
string(REGEX MATCH "Copyright \\(c\\) [^\n]*" MIME64_COPYRIGHT "${MIME64_LICENSE}")
set(MIME64_HOMEPAGE "" CACHE STRING
    "The project's homepage (https://...): the package's Homepage field, the metainfo's and the \
copyright file's; none where empty")
set(MIME64_BUG_URL "" CACHE STRING
    "Where users report bugs (https://... or an address): the metainfo's bug tracker and a line \
of --help and of the manual page; none where empty")
set(MIME64_METAINFO_IN ${PROJECT_SOURCE_DIR}/packaging/io.github.mime64.Mime64.metainfo.xml.in)
file(READ ${MIME64_METAINFO_IN} MIME64_METAINFO_TEXT)
if(NOT MIME64_METAINFO_TEXT MATCHES "<release version=\"[^\"]*\" date=\"([0-9-]+)\"")
  message(FATAL_ERROR "${MIME64_METAINFO_IN} lists no release with its date")
endif()
set(MIME64_RELEASE_DATE "${CMAKE_MATCH_1}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
                                                               ${MIME64_METAINFO_IN})
