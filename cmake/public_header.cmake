# SPDX-License-Identifier: MIT
# The public headers beyond tarniv.h and their reference: the header-only
# status-word companion (installed beside tarniv.h), a C build of both headers
# with every warning an error, and the API reference made by Doxygen (HTML and
# section-3 manual pages, installed with the library when Doxygen is there).
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/include/tarniv_status.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# A C program's view of both headers, strict: only its compiling matters.
add_library(tarniv_header_c_check OBJECT ${PROJECT_SOURCE_DIR}/tests/public_header/c_compile.c)
target_include_directories(tarniv_header_c_check PRIVATE ${PROJECT_SOURCE_DIR}/include)
set_target_properties(tarniv_header_c_check PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(tarniv_header_c_check PRIVATE -Wall -Wextra -Wpedantic -Werror)

find_program(TARNIV_DOXYGEN doxygen)
option(TARNIV_DOCS "make the API reference (needs doxygen)" ON)
if(TARNIV_DOCS AND TARNIV_DOXYGEN)
  set(TARNIV_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
  set(TARNIV_DOCS_WARN_AS_ERROR FAIL_ON_WARNINGS)
  configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${CMAKE_BINARY_DIR}/Doxyfile @ONLY)
  set(TARNIV_DOCS_STAMP ${TARNIV_DOCS_DIR}/stamp)
  add_custom_command(OUTPUT ${TARNIV_DOCS_STAMP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${TARNIV_DOCS_DIR}/html ${TARNIV_DOCS_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TARNIV_DOCS_DIR}
    COMMAND ${TARNIV_DOXYGEN} ${CMAKE_BINARY_DIR}/Doxyfile
    COMMAND ${CMAKE_COMMAND} -E touch ${TARNIV_DOCS_STAMP}
    DEPENDS ${PROJECT_SOURCE_DIR}/include/tarniv.h ${PROJECT_SOURCE_DIR}/include/tarniv_status.h
            ${PROJECT_SOURCE_DIR}/docs/mainpage.md ${PROJECT_SOURCE_DIR}/docs/abi.md
            ${CMAKE_BINARY_DIR}/Doxyfile
    COMMENT "API reference (Doxygen)" VERBATIM)
  add_custom_target(docs ALL DEPENDS ${TARNIV_DOCS_STAMP})
  # One page per group and per header, and a link page per export (whose
  # names all begin with a capital); the pages Doxygen makes for struct
  # members and for the prose pages would take general names such as text(3).
  install(DIRECTORY ${TARNIV_DOCS_DIR}/man/man3/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev
    FILES_MATCHING PATTERN "tarniv*.3" PATTERN "[A-Z]*.3")
  install(DIRECTORY ${TARNIV_DOCS_DIR}/html/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/html COMPONENT doc)
endif()
