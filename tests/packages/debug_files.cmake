# The address of a real out-of-memory report maps to its line with the published files alone:
# the stripped program and its debug file (debug_files_test.py, cmake/debug_files.cmake).
# Included by a Windows build's tests/packages, and by the release build, which tests the
# packages it has made (`ctest --preset release` once they are: see scripts/test.sh).
include(${PROJECT_SOURCE_DIR}/cmake/testing.cmake)
set(debug_files_test ${CMAKE_CURRENT_LIST_DIR}/debug_files_test.py)

# desctree_add_debug_files_test(NAME [DRIVE_C] [WINE] word...): the words say where the files
# are, and the case to run; DRIVE_C and WINE are desctree_add_test()'s.
function(desctree_add_debug_files_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DRIVE_C;WINE" "" "")
  set(source_tree ${PROJECT_SOURCE_DIR})
  if(DESCTREE_MAP_BUILD_PATHS)
    set(source_tree /usr/src/desctree)
  endif()
  set(runs_where)
  foreach(option DRIVE_C WINE)
    if(arg_${option})
      list(APPEND runs_where ${option})
    endif()
  endforeach()
  desctree_add_test(packages ${name} RUNS ${debug_files_test} TIMEOUT 180 ${runs_where}
    COMMAND ${Python3_EXECUTABLE} ${debug_files_test} --addr2line ${CMAKE_ADDR2LINE}
            --source-tree ${source_tree} ${arg_UNPARSED_ARGUMENTS})
endfunction()

if(NOT WIN32)
  desctree_add_debug_files_test(deb_debug_file
    --deb ${DESCTREE_DEB_PACKAGE} --dbgsym ${DESCTREE_DBGSYM_PACKAGE}
    --drive-c-of-program ${DESCTREE_DRIVE_C} DebianPackages)
  return()
endif()

list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " launcher)
desctree_add_debug_files_test(windows_debug_file DRIVE_C WINE
  --cpack ${CMAKE_CPACK_COMMAND} --cpack-config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
  --debug-file ${DESCTREE_WINDOWS_DEBUG_FILE} --drive-c ${DESCTREE_WINE_PREFIX}/drive_c
  --launcher ${launcher} --objcopy ${CMAKE_OBJCOPY} WindowsProgram)
