# SPDX-License-Identifier: MIT
# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once the components are installed in
# its staging folder, one subfolder per component, before the Debian packages
# are made from them: what Debian policy asks of every package beyond the
# installed files.
#   - the manual pages compressed (gzip -9n, no time stamp); a page that only
#     points at another one (".so man3/other.3") becomes a symbolic link;
#   - /usr/share/doc/<package>/copyright and changelog.gz.
# The package names and the two files come from the CPack configuration
# (cmake/debian.cmake).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

function(tarniv_gzip file)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file}: ${status}")
  endif()
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} c)
  set(package ${CPACK_DEBIAN_${c}_PACKAGE_NAME})
  set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX})

  file(GLOB pages LIST_DIRECTORIES false ${root}/share/man/man*/*)
  foreach(page IN LISTS pages)
    if(page MATCHES "\\.gz$")
      continue()
    endif()
    file(STRINGS ${page} first LIMIT_COUNT 1)
    if(first MATCHES "^\\.so +man[0-9a-z]*/([^ /]+)$")
      file(REMOVE ${page})
      file(CREATE_LINK ${CMAKE_MATCH_1}.gz ${page}.gz SYMBOLIC)
    else()
      tarniv_gzip(${page})
    endif()
  endforeach()

  set(doc ${root}/share/doc/${package})
  file(MAKE_DIRECTORY ${doc})
  file(COPY_FILE ${CPACK_TARNIV_DEB_COPYRIGHT} ${doc}/copyright)
  file(COPY_FILE ${CPACK_TARNIV_DEB_CHANGELOG} ${doc}/changelog)
  tarniv_gzip(${doc}/changelog)
endforeach()
