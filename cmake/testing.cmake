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

# desctree_add_test(KIND NAME COMMAND word... [RUNS file...] [LABELS label...] [TIMEOUT s]
#                   [PYTHONPATH dir...] [DRIVE_C] [WINE])
# registers the test KIND.NAME, labelled KIND and LABELS. RUNS names the test modules and
# unit-test sources (*_test.py, *_test.cpp) that it runs, relative to the current source
# directory. TIMEOUT: its seconds at a plain native build's speed, which the build's timeout
# factor scales (the test gets the factor in DESCTREE_TEST_TIMEOUT_FACTOR). PYTHONPATH:
# folders after the shared helpers' on the test's PYTHONPATH. DRIVE_C: its runs use the one
# descriptor-file path under drive C:, so it never runs beside another such test. WINE: it
# runs Windows programs, under the Wine prefixes' servers (a Windows build).
function(desctree_add_test kind name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "DRIVE_C;WINE" "TIMEOUT" "COMMAND;RUNS;LABELS;PYTHONPATH")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_COMMAND)
    message(FATAL_ERROR "desctree_add_test(${kind} ${name}): a COMMAND and no other words "
                        "than the options, not: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(test ${kind}.${name})
  add_test(NAME ${test} COMMAND ${arg_COMMAND})
  set(python_path ${DESCTREE_TEST_PYTHONPATH} ${arg_PYTHONPATH})
  list(JOIN python_path ":" python_path)
  set(factor ${DESCTREE_TEST_TIMEOUT_FACTOR})
  if(kind STREQUAL "memcheck")
    math(EXPR factor "${factor} * ${DESCTREE_MEMCHECK_TIMEOUT_FACTOR}")
  endif()
  set_tests_properties(${test} PROPERTIES LABELS "${kind};${arg_LABELS}"
    ENVIRONMENT "PYTHONPATH=${python_path};DESCTREE_TEST_TIMEOUT_FACTOR=${factor}")
  if(arg_TIMEOUT)
    math(EXPR timeout "${arg_TIMEOUT} * ${factor}")
    set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout})
  endif()
  if(arg_DRIVE_C)
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK desctree_drive_c)
  endif()
  if(arg_WINE AND WIN32)
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED wine_prefix)
  endif()
  foreach(file IN LISTS arg_RUNS)
    get_filename_component(file ${file} ABSOLUTE)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${test} runs ${file}, which is not there")
    endif()
    set_property(GLOBAL APPEND PROPERTY DESCTREE_TESTS_RUN ${file})
  endforeach()
endfunction()

# desctree_tests_run_elsewhere(WHERE pattern...): the test files that the patterns match
# (relative to the current source directory) are not built or run here, but in WHERE, whose
# check holds them.
function(desctree_tests_run_elsewhere where)
  foreach(pattern IN LISTS ARGN)
    get_filename_component(pattern ${pattern} ABSOLUTE)
    file(GLOB files CONFIGURE_DEPENDS ${pattern})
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
