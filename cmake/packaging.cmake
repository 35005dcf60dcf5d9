# Installation and packages: on Linux the program, its manual page and its documents,
# packaged as a .deb; for Windows a .zip that holds desctree.exe, the README and the
# licence side by side.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME desctree)
set(CPACK_PACKAGE_VENDOR "desctree maintainers")
set(CPACK_PACKAGE_CONTACT "${DESCTREE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)  # values such as c:\tesk\... reach CPack unchanged
set(CPACK_PROJECT_CONFIG_FILE ${DESCTREE_CPACK_SETTINGS})  # the release's time
set(CPACK_PRE_BUILD_SCRIPTS ${DESCTREE_CPACK_BEFORE_PACKING})  # the packed files' modes

if(WIN32)
  # Only the zip's component: desctree.exe next to the README and the licence, with no folders.
  install(TARGETS desctree RUNTIME DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
  # Plain text for Notepad: CR LF line ends made here, whatever line ends the checkout has.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in
                 ${PROJECT_BINARY_DIR}/zip/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${DESCTREE_LICENSE} ${PROJECT_BINARY_DIR}/zip/LICENSE.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/zip/README.txt ${PROJECT_BINARY_DIR}/zip/LICENSE.txt
          DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_POST_BUILD_SCRIPTS ${DESCTREE_CPACK_AFTER_ZIP})  # its members' owners
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL windows_zip)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  include(${CMAKE_CURRENT_LIST_DIR}/debug_files.cmake)
  include(CPack)
  return()
endif()

find_program(DESCTREE_GZIP gzip REQUIRED)

# Compresses source into output as Debian's packages do: best compression, no name or time
# in the header.
function(desctree_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${DESCTREE_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()

# The page names this build's drive C:.
configure_file(${PROJECT_SOURCE_DIR}/man/desctree.1.in ${PROJECT_BINARY_DIR}/man/desctree.1
               @ONLY)
# The copyright file in Debian's machine-readable form: the licence's text after its
# copyright line is the body.
file(READ ${DESCTREE_LICENSE} license_text)
string(REGEX REPLACE "^.*\nCopyright \\(c\\) [^\n]*\n" "" license_text "${license_text}")
string(STRIP "${license_text}" license_text)
string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REGEX REPLACE "\n" "\n " DESCTREE_LICENSE_TEXT " ${license_text}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/doc/copyright
               @ONLY)

# The README as the .deb installs it: the user's part alone. The sections from "Quick start"
# up to "The program in full" are for those who build and work on desctree; they lead into
# docs/ and scripts/, which the package does not hold.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "\n## Quick start\n" contributors_part)
string(FIND "${readme}" "\n## The program in full\n" users_again)
if(contributors_part EQUAL -1 OR users_again LESS contributors_part)
  message(FATAL_ERROR "README.md: no \"## Quick start\" before \"## The program in full\", "
                      "between which the part for contributors stands")
endif()
string(SUBSTRING "${readme}" 0 ${contributors_part} users_readme)
string(SUBSTRING "${readme}" ${users_again} -1 users_readme_end)
file(WRITE ${PROJECT_BINARY_DIR}/doc/README.md.new "${users_readme}${users_readme_end}")
configure_file(${PROJECT_BINARY_DIR}/doc/README.md.new ${PROJECT_BINARY_DIR}/doc/README.md
               COPYONLY)

set(manual_page ${PROJECT_BINARY_DIR}/man/desctree.1.gz)
set(changelog ${PROJECT_BINARY_DIR}/doc/changelog.gz)
desctree_gzip(${PROJECT_BINARY_DIR}/man/desctree.1 ${manual_page})
desctree_gzip(${DESCTREE_CHANGELOG} ${changelog})
add_custom_target(compressed_documents ALL DEPENDS ${manual_page} ${changelog})

install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/doc/README.md ${changelog} ${PROJECT_BINARY_DIR}/doc/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(DESCTREE_STATIC)  # what lintian says of a static program, and why it is not so
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME desctree)
endif()
# Like Debian's own packages, the program holds no compiler notes once stripped.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/$<TARGET_FILE_NAME:desctree>\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
if(DESCTREE_DEBUG_PACKAGE)
  include(${CMAKE_CURRENT_LIST_DIR}/debug_files.cmake)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_POST_BUILD_SCRIPTS ${DESCTREE_CPACK_AFTER_DEB})  # its members' modes
if(DESCTREE_STATIC)
  # The program for every other Linux: a .tar.gz of what the .deb holds, beside it.
  list(APPEND CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/linux_archive.cmake)
  set(CPACK_DESCTREE_LINUX_ARCHIVE
      ${PROJECT_BINARY_DIR}/desctree-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}.tar.gz)
  set(CPACK_DESCTREE_LICENSE ${DESCTREE_LICENSE})
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(DEFINED DESCTREE_DEB_ARCHITECTURE)  # a cross build's; dpkg's own otherwise
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${DESCTREE_DEB_ARCHITECTURE})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # none for a static program
# gzip: read by dpkg on every Debian and Ubuntu release still in use (zstd is not, before
# Debian 12 and Ubuntu 21.10).
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_PACKAGE_DESCRIPTION [=[
desctree reads a MeSH descriptor file, in which each field of a descriptor
record stands on a line of its own (MH = main heading, MN = tree number,
UI = unique identifier), and writes the flat tree table desctree.txt: one
line for every tree number, with the descriptor's identifier, the tree
number and the main heading, separated by TABs and ended by CR LF.

It is a console program without arguments or settings. It reads the file
c:\tesk\mesh\d2004.bin, where drive C: is the directory @DESCTREE_DRIVE_C@, and
writes the table in the current directory.

Built from the sources of the commit
@DESCTREE_COMMIT@.]=])
string(CONFIGURE "${CPACK_PACKAGE_DESCRIPTION}" CPACK_PACKAGE_DESCRIPTION @ONLY)
include(CPack)
