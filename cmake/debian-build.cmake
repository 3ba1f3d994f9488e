# SPDX-License-Identifier: MIT
# The initial cache of the build the Debian packages are made from
# (cmake -C cmake/debian-build.cmake, as ./run deb and tests/package/deb.sh do):
# installed under /usr, so that the library, its CMake package and its .pc file
# go to the multiarch folder /usr/lib/<triplet>; without the tests; with
# Debian's compiler and linker flags (dpkg-buildflags, all hardening on).
set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "")
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "")
set(TARNIV_BUILD_TESTS OFF CACHE BOOL "")
set(ENV{DEB_BUILD_MAINT_OPTIONS} hardening=+all)
foreach(flags CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
  # From the top of the tree: the file names the build records start there.
  execute_process(COMMAND dpkg-buildflags --get ${flags} OUTPUT_VARIABLE ${flags}
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/.. OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set(CMAKE_C_FLAGS "${CFLAGS} ${CPPFLAGS}" CACHE STRING "")
set(CMAKE_CXX_FLAGS "${CXXFLAGS} ${CPPFLAGS}" CACHE STRING "")
set(CMAKE_EXE_LINKER_FLAGS "${LDFLAGS}" CACHE STRING "")
set(CMAKE_SHARED_LINKER_FLAGS "${LDFLAGS}" CACHE STRING "")
