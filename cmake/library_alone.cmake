# SPDX-License-Identifier: MIT
# That the library builds alone: the tree configured with the tool, the
# virtual reader, the bindings and the tests left out, in a folder of its own,
# must configure, build and install with a compiler and CMake only. Like the
# package tests it stays out of the sanitizer builds.
if(TARNIV_SANITIZE)
  return()
endif()
add_test(NAME build_library_alone
  COMMAND ${CMAKE_SOURCE_DIR}/tests/package/library_alone.sh ${CMAKE_SOURCE_DIR} ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER})
set_tests_properties(build_library_alone PROPERTIES TIMEOUT 600 LABELS package)
