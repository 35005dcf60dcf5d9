# Shared part of the MinGW-w64 toolchain files; DESCTREE_MINGW_TRIPLET names the target.
# The posix thread model, which GoogleTest needs; its threading library is linked in statically.
set(CMAKE_C_COMPILER ${DESCTREE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DESCTREE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${DESCTREE_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DESCTREE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Statically linked, so that the program needs no DLL beyond those Windows ships.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
