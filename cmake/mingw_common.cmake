# Shared part of the MinGW-w64 toolchain files. DESCTREE_MINGW_TRIPLET names the target,
# DESCTREE_WINDOWS_VERSION the oldest Windows (its NT version, MAJOR.MINOR) that the programs
# run on, and DESCTREE_MINGW_THREADS the compilers' thread model: win32 for the product, whose
# run-time calls nothing beyond that Windows; posix for the unit tests, since GoogleTest needs
# std::mutex, and the posix model links in a threading library that calls Vista's functions.
if(NOT DEFINED DESCTREE_MINGW_THREADS)
  set(DESCTREE_MINGW_THREADS win32)
endif()
set(CMAKE_C_COMPILER ${DESCTREE_MINGW_TRIPLET}-gcc-${DESCTREE_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${DESCTREE_MINGW_TRIPLET}-g++-${DESCTREE_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${DESCTREE_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DESCTREE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# That Windows as the headers' _WIN32_WINNT (0x0501 for 5.1), which then declare nothing newer.
string(REPLACE "." ";" desctree_windows_version_parts ${DESCTREE_WINDOWS_VERSION})
list(GET desctree_windows_version_parts 0 DESCTREE_WINDOWS_MAJOR)
list(GET desctree_windows_version_parts 1 DESCTREE_WINDOWS_MINOR)
math(EXPR DESCTREE_WIN32_WINNT "(${DESCTREE_WINDOWS_MAJOR} << 8) | ${DESCTREE_WINDOWS_MINOR}"
     OUTPUT_FORMAT HEXADECIMAL)

# Statically linked, so that the program needs no DLL beyond those Windows ships; the headers
# name that Windows as the oldest the program needs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ \
-Wl,--major-os-version,${DESCTREE_WINDOWS_MAJOR},--minor-os-version,${DESCTREE_WINDOWS_MINOR}\
,--major-subsystem-version,${DESCTREE_WINDOWS_MAJOR},--minor-subsystem-version,${DESCTREE_WINDOWS_MINOR}")
