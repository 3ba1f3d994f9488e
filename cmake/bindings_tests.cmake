# SPDX-License-Identifier: MIT
# Tests of the bindings and examples as developers install and build them:
# the Python package pip-installed into a fresh venv, the C# Reader and the
# examples against virtual readers. Like the other package
# tests they use this build and stay out of the sanitizer builds.
if(TARNIV_SANITIZE)
  return()
endif()
find_program(TARNIV_PYTHON3 python3)
if(TARNIV_PYTHON3)
  add_test(NAME package_python_venv
    COMMAND ${CMAKE_SOURCE_DIR}/tests/package/python_venv.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(package_python_venv PROPERTIES TIMEOUT 300 LABELS package)
endif()
add_test(NAME package_examples
  COMMAND ${CMAKE_SOURCE_DIR}/tests/package/examples.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(package_examples PROPERTIES TIMEOUT 300 LABELS package)
find_program(TARNIV_MCS mcs)
find_program(TARNIV_MONO mono)
if(TARNIV_MCS AND TARNIV_MONO)
  add_test(NAME package_csharp_reader
    COMMAND ${CMAKE_SOURCE_DIR}/tests/package/csharp_reader.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(package_csharp_reader PROPERTIES TIMEOUT 300 LABELS package)
endif()
