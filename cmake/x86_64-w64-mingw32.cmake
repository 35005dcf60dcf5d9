# Cross build for Windows with the MinGW-w64 compilers from the system's packages.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(DESCTREE_MINGW_TRIPLET x86_64-w64-mingw32)
if(NOT DEFINED DESCTREE_WINDOWS_VERSION)
  set(DESCTREE_WINDOWS_VERSION 5.2)  # Windows XP x64 Edition, which is NT 5.2
endif()
include(${CMAKE_CURRENT_LIST_DIR}/mingw_common.cmake)
