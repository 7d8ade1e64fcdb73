# Checks of a release build, run as `cmake -P` by CTest.
#
#   -DMODE=PROPERTIES -DOBJDUMP=<objdump> -DEXE=<exe> -DARCH=<x86|x64>
#       what a shipped executable must be: system DLLs only, ASLR and DEP
#       (and high-entropy ASLR on x64), a manifest and a version resource,
#       no symbols.
#   -DMODE=REPRODUCE -DSOURCE=<tree> -DTOOLCHAIN=<file> -DWORK=<folder>
#       two clean builds, of the sources and of a copy of them elsewhere, in two
#       different folders, give the same bytes.
#   -DMODE=PACKAGE -DCPACK=<cpack> -DBUILD=<build tree> -DWORK=<folder> -DNAME=<zip name>
#       the release zip holds the executable, the usage guide, the licence,
#       the third-party notices and the two wrapper scripts, no more; the texts
#       have Windows line ends.
cmake_minimum_required(VERSION 3.20)
cmake_policy(SET CMP0057 NEW)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

function(check_properties exe arch)
  execute_process(COMMAND ${OBJDUMP} -p ${exe} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    fail("objdump failed on ${exe}")
  endif()

  # A DLL that a bare Windows lacks (a compiler run-time DLL, say) would
  # stop the tool where it is copied.
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
  list(LENGTH imports count)
  if(count EQUAL 0)
    fail("no imports found in ${exe}")
  endif()
  set(allowed "kernel32.dll;user32.dll;ole32.dll;oleaut32.dll;msvcrt.dll;advapi32.dll")
  foreach(line ${imports})
    string(REPLACE "DLL Name: " "" dll "${line}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST allowed)
      fail("${exe} imports ${dll}")
    endif()
  endforeach()

  set(wanted DYNAMIC_BASE NX_COMPAT)
  if(arch STREQUAL "x64")
    list(APPEND wanted HIGH_ENTROPY_VA)
  endif()
  string(REGEX MATCH "DllCharacteristics[^\n]*\n(([\t ]+[A-Z_]+\n)*)" flags "${dump}")
  foreach(flag ${wanted})
    if(NOT flags MATCHES "[\t ]${flag}\n")
      fail("${exe} lacks ${flag}: ${flags}")
    endif()
  endforeach()

  # Resource types 24 (manifest) and 16 (version): the entries of the top
  # table in objdump's listing of the resource directory.
  foreach(type "18" "10")
    if(NOT dump MATCHES "\n[0-9a-f]+   Entry: ID: 0x0000${type},")
      fail("${exe} has no resource of type 0x${type}")
    endif()
  endforeach()

  # The linker marks an image it wrote without a symbol table.
  string(REGEX MATCH "Characteristics [^\n]*\n(\t[^\n]+\n)*" characteristics "${dump}")
  if(NOT characteristics MATCHES "\tsymbols stripped\n")
    fail("${exe} still holds symbols: ${characteristics}")
  endif()
  message(STATUS "${exe}: imports ${count} system DLLs; ${wanted}; manifest; version; stripped")
endfunction()

function(build_release source folder)
  file(REMOVE_RECURSE ${folder})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${source} -B ${folder} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
            -DCMAKE_BUILD_TYPE=Release -DADDIN_TOOL_TESTS=OFF
    OUTPUT_QUIET RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    fail("configuring ${folder} failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${folder} --target addin-tool
                  OUTPUT_QUIET RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    fail("building ${folder} failed")
  endif()
endfunction()

if(MODE STREQUAL "PROPERTIES")
  check_properties(${EXE} ${ARCH})
elseif(MODE STREQUAL "REPRODUCE")
  # Sources and builds in two places of different names and depths, so a
  # source or build path that leaks into the binary shows.
  set(copy ${WORK}/second-source/elsewhere)
  file(REMOVE_RECURSE ${WORK}/second-source)
  file(MAKE_DIRECTORY ${copy})
  file(COPY ${SOURCE}/CMakeLists.txt ${SOURCE}/LICENSE ${SOURCE}/THIRD-PARTY-NOTICES.txt ${SOURCE}/cmake
            ${SOURCE}/src ${SOURCE}/tools ${SOURCE}/demo ${SOURCE}/packaging
       DESTINATION ${copy})
  build_release(${SOURCE} ${WORK}/first)
  build_release(${copy} ${WORK}/second-build/deeper)
  file(SHA256 ${WORK}/first/bin/addin-tool.exe one)
  file(SHA256 ${WORK}/second-build/deeper/bin/addin-tool.exe two)
  message(STATUS "first  ${one}")
  message(STATUS "second ${two}")
  if(NOT one STREQUAL two)
    fail("two builds of the same sources differ: ${one} and ${two}")
  endif()
elseif(MODE STREQUAL "PACKAGE")
  file(REMOVE_RECURSE ${WORK})
  execute_process(COMMAND ${CPACK} -G ZIP -B ${WORK} WORKING_DIRECTORY ${BUILD}
                  OUTPUT_QUIET RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    fail("cpack failed in ${BUILD}")
  endif()
  if(NOT EXISTS ${WORK}/${NAME})
    file(GLOB made ${WORK}/*.zip)
    fail("expected ${NAME}, cpack made: ${made}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${WORK}/${NAME}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    fail("cannot list ${NAME}")
  endif()
  string(REPLACE "\n" ";" entries "${listing}")
  list(FILTER entries EXCLUDE REGEX "^$")
  list(SORT entries)
  if(NOT entries STREQUAL "LICENSE.txt;THIRD-PARTY-NOTICES.txt;USAGE.txt;addin-install.cmd;addin-tool.exe;addin-uninstall.cmd")
    fail("${NAME} holds: ${entries}")
  endif()
  # Notepad before Windows 10 1809 shows a bare line feed as nothing.
  set(unpacked ${WORK}/unpacked)
  file(MAKE_DIRECTORY ${unpacked})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${WORK}/${NAME} WORKING_DIRECTORY ${unpacked}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    fail("cannot unpack ${NAME}")
  endif()
  foreach(text LICENSE.txt THIRD-PARTY-NOTICES.txt USAGE.txt addin-install.cmd addin-uninstall.cmd)
    # Bytes as hex pairs, each followed by a blank, so matches stay aligned
    # (file(READ) as text would drop the carriage returns).
    file(READ ${unpacked}/${text} content HEX)
    string(REGEX REPLACE "(..)" "\\1 " bytes "${content}")
    string(REPLACE "0d 0a " "" bare " ${bytes}")
    string(FIND "${bare}" " 0a " bareLineFeed)
    if(content STREQUAL "" OR NOT bareLineFeed EQUAL -1)
      fail("${text} in ${NAME} is empty or has a line feed without a carriage return")
    endif()
  endforeach()
  file(STRINGS ${unpacked}/LICENSE.txt licence LIMIT_COUNT 1)
  if(NOT licence MATCHES "^MIT License")
    fail("LICENSE.txt in ${NAME} begins: ${licence}")
  endif()
  message(STATUS "${NAME}: ${entries}; CR LF line ends")
else()
  fail("unknown MODE '${MODE}'")
endif()
