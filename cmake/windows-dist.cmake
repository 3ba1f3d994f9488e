# SPDX-License-Identifier: MIT
# Windows: the import libraries beside TARNIV.dll, and the distribution zip
# (target dist): DLL, import libraries, module definition, the headers, the
# declarations for Visual Basic, C# and Python, a short README and the licence.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TARNIV_MACHINE i386)
  set(TARNIV_DIST_NAME tarniv-${PROJECT_VERSION}-win32)
  set(TARNIV_DIST_NAME_ARCH 32-bit)
else()
  set(TARNIV_MACHINE x86_64)
  set(TARNIV_DIST_NAME tarniv-${PROJECT_VERSION}-win64)
  set(TARNIV_DIST_NAME_ARCH 64-bit)
endif()
# The file version in the DLL's properties is the project version.
enable_language(RC)
configure_file(${CMAKE_SOURCE_DIR}/cmake/tarniv.rc.in ${CMAKE_BINARY_DIR}/tarniv.rc @ONLY)
target_sources(tarniv PRIVATE ${CMAKE_BINARY_DIR}/tarniv.rc)

string(REGEX REPLACE "g\\+\\+$" "dlltool" TARNIV_DLLTOOL_DEFAULT "${CMAKE_CXX_COMPILER}")
find_program(TARNIV_DLLTOOL NAMES ${TARNIV_DLLTOOL_DEFAULT} REQUIRED)
find_program(TARNIV_LLVM_DLLTOOL NAMES llvm-dlltool REQUIRED)
file(GLOB_RECURSE TARNIV_BINDING_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bindings/vb/*
     ${CMAKE_SOURCE_DIR}/bindings/csharp/* ${CMAKE_SOURCE_DIR}/bindings/python/tarniv/*.py)

add_custom_command(TARGET tarniv POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DDEF=${TARNIV_DEF} -DMACHINE=${TARNIV_MACHINE}
          -DNM=${CMAKE_NM} "-DOBJECTS=$<JOIN:${TARNIV_OBJECTS},+>" -DDLLTOOL=${TARNIV_DLLTOOL}
          -DLLVM_DLLTOOL=${TARNIV_LLVM_DLLTOOL} -DOUT_DIR=${CMAKE_BINARY_DIR}
          -P ${CMAKE_SOURCE_DIR}/cmake/import_libs.cmake
  COMMENT "Import libraries of TARNIV.dll")

set(TARNIV_DIST_DIR ${CMAKE_BINARY_DIR}/dist/${TARNIV_DIST_NAME})
set(TARNIV_DIST_ZIP ${CMAKE_BINARY_DIR}/dist/${TARNIV_DIST_NAME}.zip)
configure_file(${CMAKE_SOURCE_DIR}/bindings/README-windows.txt.in ${CMAKE_BINARY_DIR}/README-windows.txt @ONLY)
include(CMakePackageConfigHelpers)
configure_file(${CMAKE_SOURCE_DIR}/cmake/tarnivConfig-windows.cmake.in ${CMAKE_BINARY_DIR}/package/tarnivConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/tarnivConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
add_custom_command(OUTPUT ${TARNIV_DIST_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TARNIV_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TARNIV_DIST_DIR}/include ${TARNIV_DIST_DIR}/lib
          ${TARNIV_DIST_DIR}/bindings/python
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tarniv> ${TARNIV_DIST_DIR}/
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/libtarniv.dll.a ${CMAKE_BINARY_DIR}/tarniv-import.def
          ${TARNIV_DIST_DIR}/lib/
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/TARNIV.lib ${TARNIV_DIST_DIR}/lib/
  COMMAND ${CMAKE_COMMAND} -E copy ${TARNIV_DEF} ${TARNIV_DIST_DIR}/lib/TARNIV.def
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TARNIV_DIST_DIR}/lib/cmake/tarniv
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/package/tarnivConfig.cmake
          ${CMAKE_BINARY_DIR}/package/tarnivConfigVersion.cmake ${TARNIV_DIST_DIR}/lib/cmake/tarniv/
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/include/tarniv.h ${CMAKE_SOURCE_DIR}/include/tarniv_status.h
          ${TARNIV_DIST_DIR}/include/
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/bindings/vb ${TARNIV_DIST_DIR}/bindings/vb
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/bindings/csharp ${TARNIV_DIST_DIR}/bindings/csharp
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/bindings/python/tarniv
          ${TARNIV_DIST_DIR}/bindings/python/tarniv
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TARNIV_DIST_DIR}/bindings/python/tarniv/__pycache__
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/README-windows.txt ${TARNIV_DIST_DIR}/README.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/LICENSE ${TARNIV_DIST_DIR}/LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/dist ${CMAKE_COMMAND} -E tar cf ${TARNIV_DIST_ZIP}
          --format=zip ${TARNIV_DIST_NAME}
  DEPENDS tarniv ${CMAKE_SOURCE_DIR}/include/tarniv.h ${CMAKE_SOURCE_DIR}/include/tarniv_status.h
          ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/README-windows.txt
          ${CMAKE_BINARY_DIR}/package/tarnivConfig.cmake
          ${TARNIV_DEF} ${TARNIV_BINDING_FILES}
  COMMENT "${TARNIV_DIST_NAME}.zip")
add_custom_target(dist ALL DEPENDS ${TARNIV_DIST_ZIP})
