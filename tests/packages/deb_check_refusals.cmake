# check_deb.py refusing packages each bad in one way, made from the release's .deb or built
# again from the sources (check_deb_test.py), and check_linux_archive.py refusing copies of
# the archive for other Linux systems each bad in one way (check_linux_archive_test.py).
# Included by the release build, which tests the packages it has made (`ctest --preset
# release` once they are: see scripts/stages.py).
include(${PROJECT_SOURCE_DIR}/cmake/testing.cmake)
set(check_deb_test ${CMAKE_CURRENT_LIST_DIR}/check_deb_test.py)
desctree_add_test(packages deb_check_refusals RUNS ${check_deb_test} TIMEOUT 600
  COMMAND ${Python3_EXECUTABLE} ${check_deb_test} --deb ${DESCTREE_DEB_PACKAGE})
set(check_linux_archive_test ${CMAKE_CURRENT_LIST_DIR}/check_linux_archive_test.py)
desctree_add_test(packages linux_archive_check_refusals RUNS ${check_linux_archive_test}
  TIMEOUT 60 COMMAND ${Python3_EXECUTABLE} ${check_linux_archive_test}
  --archive ${CPACK_DESCTREE_LINUX_ARCHIVE} --deb ${DESCTREE_DEB_PACKAGE})
