# SPDX-License-Identifier: MIT
# Makes the import libraries of TARNIV.dll from its module definition:
# libtarniv.dll.a for the MinGW linker and TARNIV.lib for MSVC-style linkers.
# On 32-bit Windows a caller's compiler asks for _CT_open@12 (stdcall) or
# _CT_version (cdecl) while the DLL exports the plain name; the argument sizes
# come from the library's own objects, so the import libraries map the names a
# caller's compiler makes from tarniv.h onto the names and ordinals of the DLL.
#   cmake -DDEF=... -DMACHINE=i386|x86_64 -DNM=... -DOBJECTS=a.obj+b.obj -DDLLTOOL=...
#         [-DLLVM_DLLTOOL=...] -DOUT_DIR=... -P import_libs.cmake
string(REPLACE "+" ";" OBJECTS "${OBJECTS}")
file(STRINGS ${DEF} lines REGEX "^[ \t]+[A-Za-z0-9_]+ @[0-9]+")
set(symbols "")
if(MACHINE STREQUAL "i386")
  execute_process(COMMAND ${NM} --defined-only ${OBJECTS} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed")
  endif()
endif()
set(out "LIBRARY TARNIV.dll\nEXPORTS\n")
foreach(line ${lines})
  string(REGEX REPLACE "^[ \t]+([A-Za-z0-9_]+) @([0-9]+).*" "\\1;\\2" entry "${line}")
  list(GET entry 0 name)
  list(GET entry 1 ordinal)
  set(decorated ${name})
  if(MACHINE STREQUAL "i386")
    if(symbols MATCHES " T _${name}@([0-9]+)\n")
      set(decorated "${name}@${CMAKE_MATCH_1}")
    elseif(NOT symbols MATCHES " T _${name}\n")
      message(FATAL_ERROR "export ${name} is not defined in the library's objects")
    endif()
  endif()
  string(APPEND out "    ${decorated} @${ordinal}\n")
endforeach()
set(def ${OUT_DIR}/tarniv-import.def)
file(WRITE ${def} "${out}")

set(kill_at "")
if(MACHINE STREQUAL "i386")
  set(kill_at -k)
  set(llvm_machine i386)
else()
  set(llvm_machine i386:x86-64)
endif()
execute_process(COMMAND ${DLLTOOL} ${kill_at} -d ${def} -D TARNIV.dll -l ${OUT_DIR}/libtarniv.dll.a RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} failed")
endif()
if(LLVM_DLLTOOL)
  execute_process(COMMAND ${LLVM_DLLTOOL} -m ${llvm_machine} ${kill_at} -d ${def} -D TARNIV.dll -l ${OUT_DIR}/TARNIV.lib
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${LLVM_DLLTOOL} failed")
  endif()
endif()
