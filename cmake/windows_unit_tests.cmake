# The unit tests of a Windows build. This build compiles the product with the win32 thread
# model; GoogleTest needs the posix one, so the test programs come from a nested build of the
# same source tree (DESCTREE_UNIT_TESTS_ONLY) with the posix-model toolchain, in
# <build>/unit-tests, and each program runs here under Wine as one test, all its cases in one
# Wine process.
include(ExternalProject)

set(DESCTREE_UNIT_TEST_DIR ${CMAKE_BINARY_DIR}/unit-tests/tests/unit)

function(desctree_add_windows_unit_tests)
  set(programs)
  foreach(name IN LISTS ARGN)
    list(APPEND programs ${DESCTREE_UNIT_TEST_DIR}/${name}${CMAKE_EXECUTABLE_SUFFIX})
  endforeach()
  ExternalProject_Add(unit_test_programs
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/unit-tests
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${DESCTREE_MINGW_TRIPLET}-posix.cmake
    CMAKE_CACHE_ARGS
      -DCMAKE_BUILD_TYPE:STRING=${CMAKE_BUILD_TYPE}
      -DCMAKE_CXX_FLAGS:STRING=${CMAKE_CXX_FLAGS}
      -DDESCTREE_UNIT_TESTS_ONLY:BOOL=ON
      -DDESCTREE_COVERAGE:BOOL=${DESCTREE_COVERAGE}
    BUILD_ALWAYS TRUE  # its own Ninja knows what changed
    BUILD_BYPRODUCTS ${programs}
    INSTALL_COMMAND "")

  foreach(name IN LISTS ARGN)
    # --gtest_brief=1: only the failing cases and the summary, which name every failure.
    string(REGEX REPLACE "_test$" "" test ${name})
    desctree_add_test(unit ${test} RUNS ${name}.cpp WINE TIMEOUT 300
      COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR}
              ${DESCTREE_UNIT_TEST_DIR}/${name}${CMAKE_EXECUTABLE_SUFFIX} --gtest_brief=1)
  endforeach()
endfunction()
