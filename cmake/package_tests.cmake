# SPDX-License-Identifier: MIT
# Tests of the installed products. They use the build they run in (no second
# build) and are left out of the sanitizer builds, whose libraries need the
# sanitizer runtime in every consumer.
if(TARNIV_SANITIZE)
  return()
endif()
set(PACKAGE_TESTS ${CMAKE_SOURCE_DIR}/tests/package)
add_test(NAME package_install_consumer
  COMMAND ${PACKAGE_TESTS}/install_consumer.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(package_install_consumer PROPERTIES TIMEOUT 300 LABELS package)

find_program(TARNIV_PYTHON3 python3)
if(TARNIV_PYTHON3)
  add_test(NAME package_python
    COMMAND ${CMAKE_COMMAND} -E env TARNIV_LIB=$<TARGET_FILE:tarniv> TARNIV_EMU=$<TARGET_FILE:tarniv-emu>
            ${TARNIV_PYTHON3} ${CMAKE_SOURCE_DIR}/bindings/python/tests/test_tarniv.py)
  set_tests_properties(package_python PROPERTIES TIMEOUT 300 LABELS package)
endif()

# The Debian packages, made from a build of their own for /usr (in
# deb-build/), then lintian over them.
find_program(TARNIV_DPKG_DEB dpkg-deb)
if(TARNIV_DPKG_DEB)
  add_test(NAME package_deb COMMAND ${PACKAGE_TESTS}/deb.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(package_deb PROPERTIES TIMEOUT 600 LABELS package FIXTURES_SETUP debian_packages)
  add_test(NAME package_deb_lintian COMMAND ${PACKAGE_TESTS}/lintian.sh ${CMAKE_BINARY_DIR}/deb-build/packages)
  set_tests_properties(package_deb_lintian PROPERTIES TIMEOUT 300 LABELS package SKIP_RETURN_CODE 77
    FIXTURES_REQUIRED debian_packages)
endif()

find_program(TARNIV_MCS mcs)
find_program(TARNIV_MONO mono)
if(TARNIV_MCS AND TARNIV_MONO)
  add_test(NAME package_csharp COMMAND ${PACKAGE_TESTS}/csharp.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(package_csharp PROPERTIES TIMEOUT 300 LABELS package)
endif()

if(TARNIV_PYTHON3)
  add_test(NAME package_bindings_match_header
    COMMAND ${TARNIV_PYTHON3} ${PACKAGE_TESTS}/bindings_match_header.py ${CMAKE_SOURCE_DIR})
  set_tests_properties(package_bindings_match_header PROPERTIES LABELS package)
endif()

if(TARNIV_PYTHON3)
  add_test(NAME package_readme_snippets COMMAND ${TARNIV_PYTHON3} ${PACKAGE_TESTS}/readme_snippets.py ${CMAKE_SOURCE_DIR})
  set_tests_properties(package_readme_snippets PROPERTIES LABELS package)
endif()
