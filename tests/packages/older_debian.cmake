# The release's .deb installed and run in a minimal Debian 11 root (older_debian_test.py),
# which tests/packages/debian_root.py makes once per machine. Included by the release build,
# which tests the packages it has made (`ctest --preset release` once they are and the root
# is there: see the stage debian-11 of scripts/stages.py). As root, for chroot.
include(${PROJECT_SOURCE_DIR}/cmake/testing.cmake)
set(older_debian_test ${CMAKE_CURRENT_LIST_DIR}/older_debian_test.py)
desctree_add_test(packages older_debian RUNS ${older_debian_test} TIMEOUT 180
  COMMAND ${Python3_EXECUTABLE} ${older_debian_test} --deb ${DESCTREE_DEB_PACKAGE})
