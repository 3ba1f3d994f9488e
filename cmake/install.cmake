# SPDX-License-Identifier: MIT
# What `cmake --install` puts under the prefix, by component:
#   runtime  the shared library with its SONAME link
#   dev      the headers, the .so link, the CMake package (imported target
#            tarniv::tarniv), the pkg-config file, the section-3 manual pages,
#            the C# sources
#   tools    the tarniv command and tarniv-emu, their manual pages, the sample
#            card images (share/tarniv/samples)
#   python   the Python package
#   doc      the HTML reference and the licence (plain installs only: the
#            Debian packages carry the licence as their copyright files)
# The version is the project's, here and in every package file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(tarniv PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
add_library(tarniv::tarniv ALIAS tarniv)

install(TARGETS tarniv EXPORT tarnivTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/tarniv.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)

set(TARNIV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarniv)
install(EXPORT tarnivTargets NAMESPACE tarniv:: DESTINATION ${TARNIV_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/tarnivConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/tarnivConfig.cmake INSTALL_DESTINATION ${TARNIV_CMAKE_DIR})
# 0.x releases may change the interface from one minor version to the next.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(TARNIV_COMPATIBILITY SameMinorVersion)
else()
  set(TARNIV_COMPATIBILITY SameMajorVersion)
endif()
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/tarnivConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY ${TARNIV_COMPATIBILITY})
install(FILES ${CMAKE_BINARY_DIR}/package/tarnivConfig.cmake ${CMAKE_BINARY_DIR}/package/tarnivConfigVersion.cmake
  DESTINATION ${TARNIV_CMAKE_DIR} COMPONENT dev)

# The .pc file finds the prefix from its own place, so the installed tree can
# be moved (or unpacked from the Debian package anywhere) and still be right.
set(TARNIV_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH TARNIV_PC_TO_PREFIX /prefix/${TARNIV_PC_DIR} /prefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/tarniv.pc.in ${CMAKE_BINARY_DIR}/package/tarniv.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/tarniv.pc DESTINATION ${TARNIV_PC_DIR} COMPONENT dev)

set(TARNIV_MAN1_PAGES "")
if(TARNIV_BUILD_TOOLS)
  install(TARGETS tarniv_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  list(APPEND TARNIV_MAN1_PAGES tarniv.1)
endif()
if(TARNIV_BUILD_EMULATOR)
  install(TARGETS tarniv-emu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  list(APPEND TARNIV_MAN1_PAGES tarniv-emu.1)
endif()
foreach(page ${TARNIV_MAN1_PAGES})
  configure_file(${CMAKE_SOURCE_DIR}/man/${page}.in ${CMAKE_BINARY_DIR}/package/${page} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endforeach()
if(TARNIV_BUILD_TOOLS OR TARNIV_BUILD_EMULATOR)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/tools/samples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tarniv/samples
    COMPONENT tools)
endif()

if(TARNIV_BUILD_BINDINGS)
  # The Python package goes where Debian's python3 looks when the prefix is /usr.
  set(TARNIV_PYTHON_DIR lib/python3/dist-packages CACHE STRING "where the tarniv Python package is installed")
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/bindings/python/tarniv DESTINATION ${TARNIV_PYTHON_DIR}
    COMPONENT python PATTERN __pycache__ EXCLUDE)
  # The C# declarations and Reader, to compile into a program (mcs, csc).
  install(FILES ${CMAKE_SOURCE_DIR}/bindings/csharp/Tarniv.cs ${CMAKE_SOURCE_DIR}/bindings/csharp/Reader.cs
    DESTINATION ${CMAKE_INSTALL_DATADIR}/tarniv/csharp COMPONENT dev)
endif()

include(${CMAKE_SOURCE_DIR}/cmake/debian.cmake)
