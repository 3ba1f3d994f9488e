# SPDX-License-Identifier: MIT
# Run by CPack (CPACK_POST_BUILD_SCRIPTS) on the Debian packages it made.
# CPack has a package that holds a shared library call ldconfig from its
# maintainer scripts; Debian asks for the ldconfig trigger instead (and for no
# maintainer scripts that do nothing else). Such a package is taken apart with
# dpkg-deb, its postinst and postrm replaced by a triggers file, and built again.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${deb}: ${status}")
  endif()
  set(control ${tree}/DEBIAN)
  if(EXISTS ${control}/postinst)
    file(READ ${control}/postinst postinst)
    file(READ ${control}/postrm postrm)
    # Only the scripts CPack writes for a shared library: nothing but ldconfig.
    string(REGEX REPLACE "#!/bin/sh|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|ldconfig|fi|[ \t\n]" "" rest "${postinst}${postrm}")
    if(NOT rest STREQUAL "")
      message(FATAL_ERROR "${deb}: maintainer scripts beyond ldconfig:\n${postinst}\n${postrm}")
    endif()
    file(REMOVE ${control}/postinst ${control}/postrm)
    file(WRITE ${control}/triggers "activate-noawait ldconfig\n")
    execute_process(COMMAND dpkg-deb --root-owner-group -b ${tree} ${deb}
      RESULT_VARIABLE status OUTPUT_QUIET)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-deb -b ${deb}: ${status}")
    endif()
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
