# Coverage builds (DESCTREE_COVERAGE; the presets coverage and coverage-windows-x86): every
# object counts the lines and branches it runs, in counter files (.gcda) beside its object
# file. Each build clears the counters of earlier runs; the target coverage_report then
# writes the figures of app/, extract/ and platform/ that the runs since then reached, as
# text and HTML, into <build>/coverage-report (tests/coverage/coverage_report.py).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "DESCTREE_COVERAGE needs g++: the counters are gcov's")
endif()

# -O1 whatever the build type: at -O0 the 32-bit program under Wine needs 2.4 times the
# product's processor time for the 2 GiB that the out-of-memory test has it read, and
# passes the test's 60 s limit on a busy machine; at -O1 it needs what the product needs.
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:--coverage;-O1>")
add_link_options(--coverage)

# Where the runs as nobody, who cannot write the build tree's counter files, write theirs.
set(DESCTREE_COVERAGE_RUNS ${CMAKE_BINARY_DIR}/coverage-runs)

if(DESCTREE_UNIT_TESTS_ONLY)
  return()  # a nested build: the outer one clears and reports its counters too
endif()

include(${PROJECT_SOURCE_DIR}/cmake/python.cmake)
# The gcov of the compiler: g++-12 has gcov-12, i686-w64-mingw32-g++-win32 has
# i686-w64-mingw32-gcov-win32.
get_filename_component(compiler ${CMAKE_CXX_COMPILER} REALPATH)
get_filename_component(compiler_name ${compiler} NAME)
string(REPLACE "g++" "gcov" gcov_name ${compiler_name})
find_program(DESCTREE_GCOV NAMES ${gcov_name} REQUIRED)
find_program(DESCTREE_GCOVR gcovr REQUIRED)

set(coverage_script ${PROJECT_SOURCE_DIR}/tests/coverage/coverage_report.py)
add_custom_target(coverage_counters_cleared ALL
  COMMAND ${Python3_EXECUTABLE} ${coverage_script} clear --build-dir ${CMAKE_BINARY_DIR}
          --runs-dir ${DESCTREE_COVERAGE_RUNS}
  COMMENT "Clearing the coverage counters of earlier runs")
add_custom_target(coverage_report
  COMMAND ${Python3_EXECUTABLE} ${coverage_script} report --build-dir ${CMAKE_BINARY_DIR}
          --runs-dir ${DESCTREE_COVERAGE_RUNS} --source-dir ${PROJECT_SOURCE_DIR}
          --gcov ${DESCTREE_GCOV} --gcovr ${DESCTREE_GCOVR}
          --output ${CMAKE_BINARY_DIR}/coverage-report
          # what only a coverage build compiles
          --leave-out platform/posix/coverage_counters.cpp
          --leave-out platform/win32/coverage_counters.cpp
          app extract platform
  USES_TERMINAL)
