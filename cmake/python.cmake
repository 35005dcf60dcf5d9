# The Python interpreter of the test drivers and the coverage report, found once.
include_guard(GLOBAL)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
