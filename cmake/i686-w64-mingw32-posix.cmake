# The same target with the posix thread model, for the unit tests' nested build (see
# cmake/windows_unit_tests.cmake): its threading library needs Windows Vista.
set(DESCTREE_MINGW_THREADS posix)
set(DESCTREE_WINDOWS_VERSION 6.0)
include(${CMAKE_CURRENT_LIST_DIR}/i686-w64-mingw32.cmake)
