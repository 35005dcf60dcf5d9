# Tests of the Windows build. Every Windows build checks the executable's headers; a 64-bit
# build also runs the unit and end-to-end tests under Wine, in a Wine prefix of its own
# inside the build tree. These machines cannot run 32-bit code at all.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_test(NAME windows_executable_headers
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/windows/check_pe.py
          --objdump ${CMAKE_OBJDUMP} --machine ${CMAKE_SYSTEM_PROCESSOR} $<TARGET_FILE:desctree>)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  foreach(program wine wineboot wineserver)
    find_program(DESCTREE_${program} ${program} REQUIRED)
  endforeach()
  set(DESCTREE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  # No debug channels, and no offer to install the .NET and HTML engines into the prefix.
  set(DESCTREE_WINE_ENVIRONMENT
      WINEPREFIX=${DESCTREE_WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
  set(DESCTREE_WINE_LAUNCHER ${PROJECT_SOURCE_DIR}/tests/windows/run_under_wine.sh)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR env ${DESCTREE_WINE_ENVIRONMENT} ${DESCTREE_WINE_LAUNCHER})
  endif()

  # The unit tests are listed by running them when a test run starts, so the prefix is made
  # with the build; each test run then brings it up to date before its other tests.
  add_custom_command(OUTPUT ${DESCTREE_WINE_PREFIX}/system.reg
    COMMAND env ${DESCTREE_WINE_ENVIRONMENT} ${DESCTREE_WINE_LAUNCHER}
    COMMENT "Making the Wine prefix for the tests"
    VERBATIM)
  add_custom_target(wine_prefix ALL DEPENDS ${DESCTREE_WINE_PREFIX}/system.reg)
  add_test(NAME wine_prefix_setup COMMAND env ${DESCTREE_WINE_ENVIRONMENT} ${DESCTREE_WINE_LAUNCHER})
  set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_prefix)

  include(${CMAKE_CURRENT_LIST_DIR}/mingw_googletest.cmake)

  # The backend's own behaviour: share modes against another Windows program that holds the
  # file, failures, and the out-of-memory report.
  add_executable(hold_file ${PROJECT_SOURCE_DIR}/tests/windows/hold_file.cpp)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " launcher)
  add_test(NAME e2e.win32_backend
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/windows/win32_backend_test.py
            --program $<TARGET_FILE:desctree> --drive-c ${DESCTREE_WINE_PREFIX}/drive_c
            --launcher ${launcher} --holder $<TARGET_FILE:hold_file>
            --addr2line ${CMAKE_ADDR2LINE})
  set_tests_properties(e2e.win32_backend PROPERTIES
    FIXTURES_REQUIRED wine_prefix RESOURCE_LOCK desctree_drive_c TIMEOUT 300)
endif()
