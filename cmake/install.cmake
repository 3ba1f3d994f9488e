# What `cmake --install` puts under the prefix: the header, the shared library
# with its SONAME and link, the CMake package (imported target tarniv::tarniv),
# the pkg-config file, the two programs and their manual pages. The version is
# the project's, here and in every package file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(tarniv PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
add_library(tarniv::tarniv ALIAS tarniv)
target_compile_definitions(tarniv-emu PRIVATE TARNIV_VERSION="${PROJECT_VERSION}")

install(TARGETS tarniv EXPORT tarnivTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/tarniv.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS tarniv-emu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tarniv_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(TARNIV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarniv)
install(EXPORT tarnivTargets NAMESPACE tarniv:: DESTINATION ${TARNIV_CMAKE_DIR})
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
  DESTINATION ${TARNIV_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so the installed tree can
# be moved (or unpacked from the Debian package anywhere) and still be right.
set(TARNIV_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH TARNIV_PC_TO_PREFIX /prefix/${TARNIV_PC_DIR} /prefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/tarniv.pc.in ${CMAKE_BINARY_DIR}/package/tarniv.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/tarniv.pc DESTINATION ${TARNIV_PC_DIR})

foreach(page tarniv.1 tarniv-emu.1)
  configure_file(${CMAKE_SOURCE_DIR}/man/${page}.in ${CMAKE_BINARY_DIR}/package/${page} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The Python package goes where Debian's python3 looks when the prefix is /usr.
set(TARNIV_PYTHON_DIR lib/python3/dist-packages CACHE STRING "where the tarniv Python package is installed")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/bindings/python/tarniv DESTINATION ${TARNIV_PYTHON_DIR}
  PATTERN __pycache__ EXCLUDE)

# The Debian package (./run deb): tarniv_<version>_amd64.deb, installed under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarniv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "smart-card reader library, virtual reader and command-line tool")
set(CPACK_PACKAGE_DESCRIPTION "The TARNIV library drives a smart-card reader on a serial port or a USB key:
processor cards, synchronous memory cards, DES/3DES, MACs and SHA-1. With the
virtual reader tarniv-emu and the command-line tool tarniv.")
set(CPACK_PACKAGE_CONTACT "TARNIV developers <tarniv@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file and the ldconfig trigger for the shared library.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
