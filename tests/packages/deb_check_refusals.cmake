# check_deb.py refusing packages each bad in one way, made from the release's .deb or built
# again from the sources (check_deb_test.py). Included by the release build, which tests the
# packages it has made (`ctest --preset release` once they are: see scripts/stages.py).
include(${PROJECT_SOURCE_DIR}/cmake/testing.cmake)
set(check_deb_test ${CMAKE_CURRENT_LIST_DIR}/check_deb_test.py)
desctree_add_test(packages deb_check_refusals RUNS ${check_deb_test} TIMEOUT 600
  COMMAND ${Python3_EXECUTABLE} ${check_deb_test} --deb ${DESCTREE_DEB_PACKAGE})
