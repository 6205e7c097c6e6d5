# With MIME64_DPKG_BUILDFLAGS (the release preset), the program is built with the flags that
# Debian builds its packages with: dpkg-buildflags' CPPFLAGS, CXXFLAGS and LDFLAGS with every
# hardening feature (fortify, stack protector, relro, bind now, PIE). Without dpkg-buildflags
# (package dpkg-dev) the build goes on without them, and packaging/check says so.
option(MIME64_DPKG_BUILDFLAGS "Build with dpkg-buildflags' flags, hardening included" OFF)
if(MIME64_DPKG_BUILDFLAGS)
  find_program(MIME64_DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags)
endif()
if(MIME64_DPKG_BUILDFLAGS AND NOT MIME64_DPKG_BUILDFLAGS_PROGRAM)
  message(STATUS "dpkg-buildflags not found (package dpkg-dev): built without its flags")
elseif(MIME64_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${MIME64_DPKG_BUILDFLAGS_PROGRAM} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE MIME64_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  string(APPEND CMAKE_CXX_FLAGS " ${MIME64_CPPFLAGS} ${MIME64_CXXFLAGS}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " ${MIME64_LDFLAGS}")
endif()
