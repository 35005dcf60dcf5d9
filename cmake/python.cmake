# The Python interpreter of the test drivers and the coverage report, found once: Debian's
# own where there is one, since it alone sees the python3-* packages that the tests use
# (python3-pefile), and another Python 3 may come first on the PATH (pyenv's, say).
# -DPython3_EXECUTABLE=PATH chooses another.
include_guard(GLOBAL)
if(NOT DEFINED CACHE{Python3_EXECUTABLE} AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The tests read Windows programs with pefile (tests/support/python/desctree_testing/pe.py).
if(BUILD_TESTING)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import pefile"
                  RESULT_VARIABLE pefile_missing OUTPUT_QUIET ERROR_QUIET)
  if(pefile_missing)
    message(FATAL_ERROR "${Python3_EXECUTABLE} cannot import pefile, with which the tests "
                        "read Windows programs: install python3-pefile (scripts/setup.sh does)")
  endif()
endif()
