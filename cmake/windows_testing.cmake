# Tests of the Windows builds. Each checks the executable's headers, and runs the unit and
# end-to-end tests under Wine, in a Wine prefix of its own inside the build tree: the 64-bit
# twin through Wine's 64-bit loader, the 32-bit product through its 32-bit loader (which
# the kernel runs, or qemu-i386 where the kernel cannot: see scripts/setup.sh).
set(windows_tests ${PROJECT_SOURCE_DIR}/tests/windows)

desctree_add_test(windows executable_headers TIMEOUT 60
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/windows/check_pe.py
          --objdump ${CMAKE_OBJDUMP} --machine ${CMAKE_SYSTEM_PROCESSOR}
          --windows-version ${DESCTREE_WINDOWS_VERSION} $<TARGET_FILE:desctree>)
# That check fails on copies of the executable that each lack one protection.
desctree_add_test(windows executable_headers_check RUNS ${windows_tests}/check_pe_test.py
  TIMEOUT 120
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/windows/check_pe_test.py
          --objdump ${CMAKE_OBJDUMP} --objcopy ${CMAKE_OBJCOPY} --machine ${CMAKE_SYSTEM_PROCESSOR}
          --windows-version ${DESCTREE_WINDOWS_VERSION} $<TARGET_FILE:desctree>)

# Every function the executable imports is one that the oldest Windows it names has: the
# headers declare its KERNEL32.dll imports at that _WIN32_WINNT, and msvcr70.dll, whose
# import library the i686 toolchain ships, lists its msvcrt.dll imports: Windows XP's
# msvcrt.dll (7.0.2600) is built from the same sources. The 64-bit twin is held to the same
# list, since the x86-64 toolchain ships none older, and 64-bit XP's msvcrt.dll (7.0.3790)
# is a later build of those sources.
find_file(DESCTREE_XP_MSVCRT_IMPORTS libmsvcr70.a PATHS /usr/i686-w64-mingw32/lib
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(imports_check --objdump ${CMAKE_OBJDUMP} --compiler ${CMAKE_CXX_COMPILER}
    --win32-winnt ${DESCTREE_WIN32_WINNT} --msvcrt-exports ${DESCTREE_XP_MSVCRT_IMPORTS}
    $<TARGET_FILE:desctree>)
desctree_add_test(windows imports TIMEOUT 120
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/windows/check_imports.py
          ${imports_check})
# That check fails on copies of the executable that each import a function it must not.
desctree_add_test(windows imports_check RUNS ${windows_tests}/check_imports_test.py TIMEOUT 120
  COMMAND ${Python3_EXECUTABLE} ${windows_tests}/check_imports_test.py ${imports_check})

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(wine_loader wine64)
else()
  set(wine_loader wine)
endif()
find_program(DESCTREE_WINE_LOADER ${wine_loader} PATHS /usr/lib/wine NO_DEFAULT_PATH REQUIRED)
find_program(DESCTREE_wineserver wineserver REQUIRED)
set(DESCTREE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# No debug channels, and no offer to install the .NET and HTML engines into the prefix.
set(wine_settings WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    DESCTREE_WINE_LOADER=${DESCTREE_WINE_LOADER})
set(DESCTREE_WINE_ENVIRONMENT WINEPREFIX=${DESCTREE_WINE_PREFIX} ${wine_settings})
if(DESCTREE_COVERAGE)  # the counter files' paths are the build tree's, which drive Z: shows
  list(APPEND DESCTREE_WINE_ENVIRONMENT GCOV_PREFIX=Z:)
endif()
set(DESCTREE_WINE_LAUNCHER ${PROJECT_SOURCE_DIR}/tests/windows/run_under_wine.sh)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR env ${DESCTREE_WINE_ENVIRONMENT} ${DESCTREE_WINE_LAUNCHER})
endif()
# Runs that need an unprivileged user (when the tests run as root) run as nobody, in a prefix
# of nobody's own, whose drive_c is their drive C:.
set(DESCTREE_WINE_NOBODY_PREFIX ${CMAKE_BINARY_DIR}/wineprefix-nobody)
set(nobody_environment WINEPREFIX=${DESCTREE_WINE_NOBODY_PREFIX}
    HOME=${DESCTREE_WINE_NOBODY_PREFIX} ${wine_settings})
set(DESCTREE_WINE_NOBODY_LAUNCHER env ${nobody_environment} ${DESCTREE_WINE_LAUNCHER})
# Each new prefix is a copy of a template of its user's, which the first test run that needs
# it makes; the Windows builds beside this one share them (tests/windows/wine_server.py).
get_filename_component(builds_folder ${CMAKE_BINARY_DIR} DIRECTORY)
set(DESCTREE_WINE_PREFIX_TEMPLATES ${builds_folder}/wine-prefix-templates CACHE PATH
    "The folder of the Wine prefixes that the test runs' prefixes are copies of")
set(wine_server ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/windows/wine_server.py)

# One server for each prefix, for the whole test run: started (and the prefix brought up to
# date, or nobody's made) before the tests that run Windows programs, stopped after them.
desctree_add_test(windows wine_server_start TIMEOUT 300
  COMMAND env ${DESCTREE_WINE_ENVIRONMENT} ${wine_server} start
          --template ${DESCTREE_WINE_PREFIX_TEMPLATES}/wineprefix)
desctree_add_test(windows wine_nobody_server_start TIMEOUT 300
  COMMAND env ${nobody_environment} ${wine_server} start --user nobody
          --template ${DESCTREE_WINE_PREFIX_TEMPLATES}/wineprefix-nobody)
desctree_add_test(windows wine_server_stop TIMEOUT 60
  COMMAND env ${DESCTREE_WINE_ENVIRONMENT} ${wine_server} stop)
desctree_add_test(windows wine_nobody_server_stop TIMEOUT 60
  COMMAND env ${nobody_environment} ${wine_server} stop --user nobody)
set_tests_properties(windows.wine_server_start windows.wine_nobody_server_start PROPERTIES
  FIXTURES_SETUP wine_prefix)
set_tests_properties(windows.wine_server_stop windows.wine_nobody_server_stop PROPERTIES
  FIXTURES_CLEANUP wine_prefix)

# Another Windows program that holds a file open, against whose share modes the end-to-end
# tests run the program (tests/e2e, desctree_testing/held_files.py).
add_executable(hold_file ${PROJECT_SOURCE_DIR}/tests/windows/hold_file.cpp)
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " launcher)

# The application manifest of the build tree's desctree.exe and of the .zip's copy, and that
# check refusing copies with planted faults; Wine's activation context built from it, read
# back by a Windows helper.
set(manifest_check --cpack ${CMAKE_CPACK_COMMAND}
    --cpack-config ${PROJECT_BINARY_DIR}/CPackConfig.cmake $<TARGET_FILE:desctree>)
desctree_add_test(windows manifest TIMEOUT 60
  COMMAND ${Python3_EXECUTABLE} ${windows_tests}/check_manifest.py ${manifest_check})
desctree_add_test(windows manifest_check RUNS ${windows_tests}/check_manifest_test.py
  TIMEOUT 120
  COMMAND ${Python3_EXECUTABLE} ${windows_tests}/check_manifest_test.py ${manifest_check})
add_executable(read_manifest ${windows_tests}/read_manifest.cpp)
desctree_add_test(windows activation_context RUNS ${windows_tests}/activation_context_test.py
  WINE TIMEOUT 60
  COMMAND ${Python3_EXECUTABLE} ${windows_tests}/activation_context_test.py
          --reader $<TARGET_FILE:read_manifest> --launcher ${launcher} $<TARGET_FILE:desctree>)

# The stack protector at work: a test build of the program with an overflow planted after its
# scan must end in the run-time's failure, with no table.
add_executable(desctree_planted_stack_overflow ${PROJECT_SOURCE_DIR}/app/main.cpp
               ${PROJECT_SOURCE_DIR}/tests/windows/planted_stack_overflow.cpp)
target_link_libraries(desctree_planted_stack_overflow PRIVATE desctree_extract desctree_platform)
target_link_options(desctree_planted_stack_overflow PRIVATE
  LINKER:--wrap=_ZN8desctree15ScanDescriptorsERNS_10LineSourceERNS_16DescriptorTablesE)
desctree_add_test(e2e stack_protector RUNS ${windows_tests}/stack_protector_test.py DRIVE_C WINE
  TIMEOUT 120
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/windows/stack_protector_test.py
          --program $<TARGET_FILE:desctree_planted_stack_overflow>
          --drive-c ${DESCTREE_WINE_PREFIX}/drive_c --launcher ${launcher})
