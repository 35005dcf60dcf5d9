# Tests of the Windows builds. Each checks the executable's headers, and runs the unit and
# end-to-end tests under Wine, in a Wine prefix of its own inside the build tree: the 64-bit
# twin through Wine's 64-bit loader, the 32-bit product through its 32-bit loader (which
# the kernel runs, or qemu-i386 where the kernel cannot: see scripts/setup.sh).
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_test(NAME windows_executable_headers
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/windows/check_pe.py
          --objdump ${CMAKE_OBJDUMP} --machine ${CMAKE_SYSTEM_PROCESSOR}
          --windows-version ${DESCTREE_WINDOWS_VERSION} $<TARGET_FILE:desctree>)

# Every function the executable imports is one that the oldest Windows it names has: the
# headers declare its KERNEL32.dll imports at that _WIN32_WINNT, and msvcr70.dll, whose
# import library the i686 toolchain ships, lists its msvcrt.dll imports: Windows XP's
# msvcrt.dll (7.0.2600) is built from the same sources. The 64-bit twin is held to the same
# list, since the x86-64 toolchain ships none older, and 64-bit XP's msvcrt.dll (7.0.3790)
# is a later build of those sources.
find_file(DESCTREE_XP_MSVCRT_IMPORTS libmsvcr70.a PATHS /usr/i686-w64-mingw32/lib
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_test(NAME windows_imports
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/windows/check_imports.py
          --objdump ${CMAKE_OBJDUMP} --compiler ${CMAKE_CXX_COMPILER}
          --win32-winnt ${DESCTREE_WIN32_WINNT} --msvcrt-exports ${DESCTREE_XP_MSVCRT_IMPORTS}
          $<TARGET_FILE:desctree>)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(wine_loader wine64)
else()
  set(wine_loader wine)
endif()
find_program(DESCTREE_WINE_LOADER ${wine_loader} PATHS /usr/lib/wine NO_DEFAULT_PATH REQUIRED)
find_program(DESCTREE_wineserver wineserver REQUIRED)
set(DESCTREE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# No debug channels, and no offer to install the .NET and HTML engines into the prefix.
set(DESCTREE_WINE_ENVIRONMENT
    WINEPREFIX=${DESCTREE_WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    DESCTREE_WINE_LOADER=${DESCTREE_WINE_LOADER})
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

# The backend's own behaviour: share modes against another Windows program that holds the
# file, and failures as Windows reports them.
add_executable(hold_file ${PROJECT_SOURCE_DIR}/tests/windows/hold_file.cpp)
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " launcher)
add_test(NAME e2e.win32_backend
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/windows/win32_backend_test.py
          --program $<TARGET_FILE:desctree> --drive-c ${DESCTREE_WINE_PREFIX}/drive_c
          --launcher ${launcher} --holder $<TARGET_FILE:hold_file>)
set_tests_properties(e2e.win32_backend PROPERTIES
  FIXTURES_REQUIRED wine_prefix RESOURCE_LOCK desctree_drive_c TIMEOUT 300)
