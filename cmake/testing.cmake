# The one way to register a test, and the check that every test module and program under
# tests/ is run by one.
include_guard(GLOBAL)
include(${PROJECT_SOURCE_DIR}/cmake/python.cmake)

# Where the tests' shared Python helpers live; every test finds them on its PYTHONPATH.
set(DESCTREE_TEST_PYTHONPATH ${PROJECT_SOURCE_DIR}/tests/support/python)

# The command words that run a program under valgrind's memcheck, in the plain native build
# (memcheck cannot run beside the sanitizers); empty where there is none. It finds the same
# errors without --track-origins, which only says where an uninitialised value came from and
# nearly doubles the runs' time: add it by hand to look into a report. Nor does it need the
# C libraries' memory freed at the end (for a leak report it does not give) or a debugger's
# server: without them a run takes a tenth less.
string(FIND "${CMAKE_CXX_FLAGS}" "-fsanitize" DESCTREE_SANITIZED)
set(DESCTREE_MEMCHECK_LAUNCHER)
if(NOT WIN32 AND DESCTREE_SANITIZED EQUAL -1)
  find_program(VALGRIND valgrind)
  if(VALGRIND)
    set(DESCTREE_MEMCHECK_LAUNCHER ${VALGRIND} --tool=memcheck --error-exitcode=99 --quiet
        --run-libc-freeres=no --run-cxx-freeres=no --vgdb=no)
    list(JOIN DESCTREE_MEMCHECK_LAUNCHER " " DESCTREE_MEMCHECK_LAUNCHER)
  endif()
endif()

# How much slower than a plain native build the programs run in this build's tests: the
# limits inside the tests (tests/support/python/desctree_testing/timeouts.py) and each
# test's TIMEOUT are scaled by it. Coverage counters slow the runs; a 32-bit Windows build
# may run through qemu-i386 (where the kernel runs no i386 code: scripts/setup.sh); valgrind
# slows the memcheck tests further (DESCTREE_MEMCHECK_TIMEOUT_FACTOR). Integers only.
set(DESCTREE_TEST_TIMEOUT_FACTOR 1)
if(DESCTREE_COVERAGE)
  math(EXPR DESCTREE_TEST_TIMEOUT_FACTOR "${DESCTREE_TEST_TIMEOUT_FACTOR} * 2")
endif()
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  math(EXPR DESCTREE_TEST_TIMEOUT_FACTOR "${DESCTREE_TEST_TIMEOUT_FACTOR} * 3")
endif()
set(DESCTREE_MEMCHECK_TIMEOUT_FACTOR 4)

# The kinds of test: each test is named and labelled by one.
set(DESCTREE_TEST_KINDS unit e2e fault memcheck fuzz windows packages scripts docs)

# desctree_add_test(KIND NAME COMMAND word... TIMEOUT s [RUNS file...] [PYTHONPATH dir...]
#                   [DRIVE_C] [WINE])
# registers the test KIND.NAME, labelled KIND, one of DESCTREE_TEST_KINDS. TIMEOUT: its
# seconds at a plain native build's speed, which the build's timeout factor scales (the test
# gets the factor in DESCTREE_TEST_TIMEOUT_FACTOR). RUNS names the test modules and unit-test
# sources (*_test.py, *_test.cpp) that it runs, relative to the current source directory;
# the command must name each (desctree_check_command_runs). PYTHONPATH: folders after the
# shared helpers' on the test's PYTHONPATH. DRIVE_C: its runs use the one descriptor-file
# path under drive C:, so it never runs beside another such test. WINE: it runs Windows
# programs, under the Wine prefixes' servers (a Windows build).
function(desctree_add_test kind name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "DRIVE_C;WINE" "TIMEOUT" "COMMAND;RUNS;PYTHONPATH")
  set(test ${kind}.${name})
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_COMMAND OR NOT arg_TIMEOUT)
    message(FATAL_ERROR "desctree_add_test(${kind} ${name}): a COMMAND, a TIMEOUT and no other "
                        "words than the options, not: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT kind IN_LIST DESCTREE_TEST_KINDS)
    list(JOIN DESCTREE_TEST_KINDS " " kinds)
    message(FATAL_ERROR "${test}: the kind ${kind} is none of: ${kinds}")
  endif()
  set(runs)
  foreach(file IN LISTS arg_RUNS)
    get_filename_component(file ${file} ABSOLUTE)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${test} runs ${file}, which is not there")
    endif()
    list(APPEND runs ${file})
  endforeach()
  desctree_check_command_runs(${test} "${runs}" ${arg_COMMAND})
  add_test(NAME ${test} COMMAND ${arg_COMMAND})
  set(python_path ${DESCTREE_TEST_PYTHONPATH} ${arg_PYTHONPATH})
  list(JOIN python_path ":" python_path)
  set(factor ${DESCTREE_TEST_TIMEOUT_FACTOR})
  if(kind STREQUAL "memcheck")
    math(EXPR factor "${factor} * ${DESCTREE_MEMCHECK_TIMEOUT_FACTOR}")
  endif()
  math(EXPR timeout "${arg_TIMEOUT} * ${factor}")
  set_tests_properties(${test} PROPERTIES LABELS ${kind} TIMEOUT ${timeout}
    ENVIRONMENT "PYTHONPATH=${python_path};DESCTREE_TEST_TIMEOUT_FACTOR=${factor}")
  if(arg_DRIVE_C)
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK desctree_drive_c)
  endif()
  if(arg_WINE AND WIN32)
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED wine_prefix)
  endif()
  set_property(GLOBAL APPEND PROPERTY DESCTREE_TESTS_RUN ${runs})
endfunction()

# Fails the configuration unless the command of `test` names each file of `runs` (absolute
# paths) and no test module or unit-test source besides: by its path, by its name without
# the extension (a module given to a driver, a unit-test program's target), or as a built
# program of that name.
function(desctree_check_command_runs test runs)
  set(named)
  foreach(word IN LISTS ARGN)
    if(word MATCHES "^\\$<")  # a generator expression: a target's file
      continue()
    endif()
    if(word MATCHES "\\.(py|cpp)$")  # a source file, by its path
      get_filename_component(path ${word} ABSOLUTE)
      if(path IN_LIST runs)
        list(APPEND named ${path})
      elseif(word MATCHES "_test\\.(py|cpp)$")
        message(FATAL_ERROR "${test} runs ${path}, which its RUNS does not name")
      endif()
      continue()
    endif()
    get_filename_component(stem ${word} NAME_WE)
    foreach(file IN LISTS runs)
      get_filename_component(file_stem ${file} NAME_WE)
      if(stem STREQUAL file_stem)  # a module, a program's target or the program built
        list(APPEND named ${file})
      endif()
    endforeach()
    if(word MATCHES "^[A-Za-z0-9_]+_test$")
      foreach(file ${CMAKE_CURRENT_SOURCE_DIR}/${word}.py ${CMAKE_CURRENT_SOURCE_DIR}/${word}.cpp)
        if(EXISTS ${file} AND NOT file IN_LIST runs)
          message(FATAL_ERROR "${test} runs ${file}, which its RUNS does not name")
        endif()
      endforeach()
    endif()
  endforeach()
  foreach(file IN LISTS runs)
    if(NOT file IN_LIST named)
      message(FATAL_ERROR "${test}: RUNS names ${file}, which its command does not run")
    endif()
  endforeach()
endfunction()

# The builds that desctree_tests_run_elsewhere() may name: the native Linux builds that run
# the tests (dev, sanitize, coverage; not a cross build such as arm64), the Windows builds
# (windows-x86, windows-x64, coverage-windows-x86), the release build, which tests its
# packages, and the builds that can run their programs (natively or under an emulator).
set(DESCTREE_BUILDS linux windows release runnable)

# Sets `result` to whether this build is one of the builds `where`.
function(desctree_build_is where result)
  if(where STREQUAL "linux")
    set(is NOT WIN32 AND BUILD_TESTING AND NOT CMAKE_CROSSCOMPILING)
  elseif(where STREQUAL "windows")
    set(is WIN32)
  elseif(where STREQUAL "release")
    set(is NOT WIN32 AND NOT BUILD_TESTING AND DESCTREE_DEBUG_PACKAGE)
  else()
    set(is NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR)
  endif()
  if(${is})
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# desctree_tests_run_elsewhere(WHERE build... FILES pattern...): the test files that the
# patterns match (relative to the current source directory) are not built or run here, but
# in the builds named, of DESCTREE_BUILDS, which this build must not be one of.
function(desctree_tests_run_elsewhere)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "WHERE;FILES")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_WHERE OR NOT arg_FILES)
    message(FATAL_ERROR "desctree_tests_run_elsewhere(WHERE build... FILES pattern...), not: "
                        "${ARGV}")
  endif()
  foreach(where IN LISTS arg_WHERE)
    if(NOT where IN_LIST DESCTREE_BUILDS)
      list(JOIN DESCTREE_BUILDS " " builds)
      message(FATAL_ERROR "desctree_tests_run_elsewhere(WHERE ${where}): no such build; the "
                          "builds: ${builds}")
    endif()
    desctree_build_is(${where} here)
    if(here)
      list(JOIN arg_FILES " " files)
      message(FATAL_ERROR "desctree_tests_run_elsewhere(WHERE ${where} FILES ${files}): "
                          "this build is a ${where} build, which must run them")
    endif()
  endforeach()
  foreach(pattern IN LISTS arg_FILES)
    get_filename_component(pattern ${pattern} ABSOLUTE)
    file(GLOB files CONFIGURE_DEPENDS ${pattern})
    if(NOT files)
      message(FATAL_ERROR "desctree_tests_run_elsewhere(... FILES ${pattern}): no such file")
    endif()
    set_property(GLOBAL APPEND PROPERTY DESCTREE_TESTS_RUN_ELSEWHERE ${files})
  endforeach()
endfunction()

# Fails the configuration when a test module or unit-test source under tests/ is run by no
# test of this build and not said to run elsewhere: a test added without its registration
# would otherwise never run. A new file makes the build configure again.
function(desctree_check_every_test_registered)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/tests/*_test.py ${PROJECT_SOURCE_DIR}/tests/*_test.cpp)
  get_property(run GLOBAL PROPERTY DESCTREE_TESTS_RUN)
  get_property(elsewhere GLOBAL PROPERTY DESCTREE_TESTS_RUN_ELSEWHERE)
  set(missing)
  foreach(file IN LISTS found)
    if(NOT file IN_LIST run AND NOT file IN_LIST elsewhere)
      file(RELATIVE_PATH file ${PROJECT_SOURCE_DIR} ${file})
      string(APPEND missing "\n  ${file}")
    endif()
  endforeach()
  if(missing)
    message(FATAL_ERROR "No test runs these (register each with desctree_add_test(... RUNS "
                        "file), see cmake/testing.cmake):${missing}")
  endif()
endfunction()
