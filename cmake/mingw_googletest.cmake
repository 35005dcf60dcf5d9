# GoogleTest for the cross build, compiled from the system's source package, since the
# system's own GoogleTest libraries are for the host. find_package(GTest) then finds these.
set(DESCTREE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${DESCTREE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest's own code is not under test; with little optimisation it compiles in half the time.
target_compile_options(gtest PRIVATE -O1)
target_compile_options(gtest_main PRIVATE -O1)

set(desctree_gtest_config ${CMAKE_BINARY_DIR}/googletest/config)
file(WRITE ${desctree_gtest_config}/GTestConfig.cmake
     "# GTest::gtest and GTest::gtest_main are built in this tree.\n")
set(GTest_DIR ${desctree_gtest_config} CACHE PATH "" FORCE)
