# SPDX-License-Identifier: MIT
# Fails, naming them, when a .cpp of the tree is compiled by no target of the
# Linux build: a file that its folder's CMakeLists.txt does not list is left
# out without a word, and an unlisted test file's tests would simply not run.
#   cmake -DSOURCE_DIR=... -DLISTED=file-of-listed-paths -P sources_listed.cmake
# The Windows-only and fuzzing folders are built elsewhere and not looked at.
file(GLOB_RECURSE present RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/emu/*.cpp ${SOURCE_DIR}/tools/*.cpp
  ${SOURCE_DIR}/tests/*.cpp ${SOURCE_DIR}/bench/*.cpp ${SOURCE_DIR}/pcsc/*.cpp)
list(FILTER present EXCLUDE REGEX "^(src/platform/win32|tests/win32|bench/win32)/")
file(STRINGS ${LISTED} listed)
list(REMOVE_ITEM present ${listed})
if(present)
  list(JOIN present "\n  " missing)
  message(FATAL_ERROR "not in any source list (add each to its folder's CMakeLists.txt):\n  ${missing}")
endif()
