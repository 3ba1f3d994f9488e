# SPDX-License-Identifier: MIT
# The Debian packages (./run deb), one per install component:
#
#   component  package         what
#   runtime    libtarniv0      the shared library (named after its SONAME)
#   dev        libtarniv-dev   headers, .so link, CMake package, .pc, section-3 pages, C# sources
#   tools      tarniv-tools    tarniv, tarniv-emu, their manual pages, the sample card images
#   python     python3-tarniv  the Python package
#   pcsc       libifd-tarniv   the PC/SC reader driver, once a folder installs that component
#
# A component becomes a package through one tarniv_deb_package() line below; a
# component named there that nothing installs makes no package. Every package
# gets /usr/share/doc/<package>/copyright (made from LICENSE) and changelog.gz
# (cmake/debian/changelog), and its manual pages compressed, by
# cmake/debian-staging.cmake as CPack assembles the packages.
#
# The packages are made from a build configured by cmake/debian-build.cmake:
# for /usr, which puts the library, the CMake package and the .pc file in the
# multiarch folder (/usr/lib/x86_64-linux-gnu), with Debian's build flags.
set(TARNIV_DEB_MAINTAINER "Hanne Lindqvist <hanne.lindqvist@tarniv.org>")

# The machine-readable copyright file, the licence text from LICENSE.
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE licence_lines)
set(licence_body "")
set(in_body OFF)
foreach(line IN LISTS licence_lines)
  if(line MATCHES "^Permission is hereby granted")
    set(in_body ON)
  endif()
  if(NOT in_body)
    continue()
  endif()
  if(line STREQUAL "")
    string(APPEND licence_body " .\n")
  else()
    string(APPEND licence_body " ${line}\n")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package/debian/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tarniv
Upstream-Contact: ${TARNIV_DEB_MAINTAINER}
Source: https://tarniv.org/

Files: *
Copyright: 2027 The TARNIV developers
License: Expat
${licence_body}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)

set(TARNIV_DEB_ABOUT "The TARNIV library drives a smart-card reader on a serial port, a USB key
or a network port: processor cards, synchronous memory cards, DES/3DES, MACs
and SHA-1.")

# tarniv_deb_package(COMPONENT PACKAGE SECTION SUMMARY [DESCRIPTION text]
#                    [DEPENDS deps] [PROVIDES names] [ARCHITECTURE all]
#                    [CONFFILES /etc/path...])
# DESCRIPTION is the package's own paragraph, after the one every package shares.
function(tarniv_deb_package component package section summary)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "DESCRIPTION;DEPENDS;PROVIDES;ARCHITECTURE" "CONFFILES")
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${package} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  set(description "${summary}\n${TARNIV_DEB_ABOUT}")
  if(arg_DESCRIPTION)
    string(APPEND description "\n\n${arg_DESCRIPTION}")
  endif()
  set(CPACK_DEBIAN_${c}_DESCRIPTION "${description}" PARENT_SCOPE)
  foreach(field DEPENDS PROVIDES ARCHITECTURE)
    if(arg_${field})
      set(CPACK_DEBIAN_${c}_PACKAGE_${field} "${arg_${field}}" PARENT_SCOPE)
    endif()
  endforeach()
  if(arg_CONFFILES)
    # Files under /etc are the administrator's: an upgrade keeps their edits.
    list(JOIN arg_CONFFILES "\n" conffiles)
    file(WRITE ${PROJECT_BINARY_DIR}/debian/${component}/conffiles "${conffiles}\n")
    set(CPACK_DEBIAN_${c}_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/${component}/conffiles PARENT_SCOPE)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON PARENT_SCOPE)
  endif()
  set_property(GLOBAL APPEND PROPERTY TARNIV_DEB_COMPONENTS ${component})
endfunction()

set(v ${PROJECT_VERSION})
tarniv_deb_package(runtime libtarniv0 libs "smart-card reader library"
  DESCRIPTION "This package holds the shared library.")
tarniv_deb_package(dev libtarniv-dev libdevel "smart-card reader library (development files)"
  DEPENDS "libtarniv0 (= ${v})"
  DESCRIPTION "This package holds what a program needs to be built against the library:
the headers, the CMake package (find_package(tarniv)), the pkg-config file,
the API reference as section-3 manual pages and the C# sources.")
tarniv_deb_package(tools tarniv-tools utils "smart-card reader tool and virtual reader"
  DESCRIPTION "This package holds the command-line tool tarniv, the virtual reader
tarniv-emu, which emulates the reader and its cards on a pseudo-terminal, and
sample card images for it.")
tarniv_deb_package(python python3-tarniv python "smart-card reader library (Python 3)"
  ARCHITECTURE all DEPENDS "python3:any, libtarniv0 (>= ${v})"
  DESCRIPTION "This package holds the Python 3 module tarniv, which calls the library
through ctypes.")
tarniv_deb_package(pcsc libifd-tarniv libs "PC/SC driver for TARNIV smart-card readers"
  PROVIDES pcsc-ifd-handler DEPENDS "pcscd" CONFFILES /etc/reader.conf.d/tarniv.conf
  DESCRIPTION "This package holds the reader driver that makes a TARNIV reader on a
serial port, a USB key or a network port a PC/SC reader for pcscd, with the
storage-card commands for the memory-card kinds, and a sample reader
configuration in /etc/reader.conf.d.")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME tarniv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TARNIV_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARNIV_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tarniv.org/)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file and the ldconfig trigger for the shared library. While the
# major version is 0 a minor release may break programs under the same SONAME,
# so programs depend on the exact version (CPack's "=" policy).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian-staging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian-triggers.cmake)
set(CPACK_TARNIV_DEB_COPYRIGHT ${CMAKE_BINARY_DIR}/package/debian/copyright)
set(CPACK_TARNIV_DEB_CHANGELOG ${CMAKE_SOURCE_DIR}/cmake/debian/changelog)

# CPack is set up once the whole tree has declared its install rules, so that
# the packages are those of the components that are there.
function(tarniv_deb_finish)
  get_cmake_property(present COMPONENTS)
  get_property(mapped GLOBAL PROPERTY TARNIV_DEB_COMPONENTS)
  set(CPACK_COMPONENTS_ALL "")
  foreach(component IN LISTS mapped)
    if(component IN_LIST present)
      list(APPEND CPACK_COMPONENTS_ALL ${component})
    endif()
  endforeach()
  include(CPack)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tarniv_deb_finish)
