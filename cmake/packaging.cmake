# Installation and packages: on Linux the program and its manual page, packaged as a .deb;
# for Windows a .zip that holds desctree.exe and the README side by side.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME desctree)
set(CPACK_PACKAGE_VENDOR "desctree maintainers")
set(CPACK_PACKAGE_CONTACT "desctree maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # Only the zip's component: desctree.exe next to the README, with no folders.
  install(TARGETS desctree RUNTIME DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT windows_zip
          EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL windows_zip)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
else()
  # The page names this build's drive C:.
  configure_file(${PROJECT_SOURCE_DIR}/man/desctree.1.in ${PROJECT_BINARY_DIR}/man/desctree.1
                 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/desctree.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
