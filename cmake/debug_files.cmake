# The release's debug information, kept out of the programs it ships and published beside
# them, so that the address in an out-of-memory report maps to a source line:
#   Linux: desctree-dbgsym_VERSION_ARCH.deb holds it at the path that the program's build ID
#     names, /usr/lib/debug/.build-id/XX/REST.debug, as Debian's -dbgsym packages do; the
#     packaged program names that file in its .gnu_debuglink too.
#   Windows: desctree-VERSION-win32.debug (win64 for the twin), beside the .zip, whose
#     desctree.exe names it in its .gnu_debuglink.
# Each is made from the program as linked (with -g) by the build, in the release's time; CPack
# strips the program that it packs, and the link is added to that.
set(DESCTREE_DEBUG_FILES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/split_debug_information.cmake)
set(debug_files_command ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${DESCTREE_SOURCE_DATE_EPOCH}
    ${CMAKE_COMMAND} -DOBJCOPY=${CMAKE_OBJCOPY} -DPROGRAM=$<TARGET_FILE:desctree>)

# The packed program, stripped by CPack, names its debug file. Each path is quoted in the
# code, which CMake parses again at install time: a space in it would split the argument.
function(desctree_link_debug_file debug_file program)
  install(CODE "
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" \"--add-gnu-debuglink=${debug_file}\"
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${program}\"
                    COMMAND_ERROR_IS_FATAL ANY)" ${ARGN})
endfunction()

if(WIN32)
  set(DESCTREE_WINDOWS_DEBUG_FILE
      ${PROJECT_BINARY_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}.debug)
  add_custom_command(OUTPUT ${DESCTREE_WINDOWS_DEBUG_FILE}
    COMMAND ${debug_files_command} -DDEBUG_FILE=${DESCTREE_WINDOWS_DEBUG_FILE}
            -P ${DESCTREE_DEBUG_FILES_SCRIPT}
    DEPENDS desctree ${DESCTREE_DEBUG_FILES_SCRIPT}
    VERBATIM)
  add_custom_target(debug_files ALL DEPENDS ${DESCTREE_WINDOWS_DEBUG_FILE})
  desctree_link_debug_file(${DESCTREE_WINDOWS_DEBUG_FILE} $<TARGET_FILE_NAME:desctree>
                           COMPONENT windows_zip EXCLUDE_FROM_ALL)
  return()
endif()

if(NOT DEFINED DESCTREE_DEB_ARCHITECTURE)  # a cross build's toolchain file names it
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE DESCTREE_DEB_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
set(deb_name_end ${PROJECT_VERSION}_${DESCTREE_DEB_ARCHITECTURE}.deb)
set(DESCTREE_DEB_PACKAGE ${PROJECT_BINARY_DIR}/${PROJECT_NAME}_${deb_name_end})  # CPack's name
set(DESCTREE_DBGSYM_PACKAGE ${PROJECT_BINARY_DIR}/${PROJECT_NAME}-dbgsym_${deb_name_end})
set(DESCTREE_DBGSYM_TREE ${PROJECT_BINARY_DIR}/dbgsym)
add_custom_command(OUTPUT ${DESCTREE_DBGSYM_PACKAGE}
  COMMAND ${debug_files_command} -DREADELF=${CMAKE_READELF} -DTREE=${DESCTREE_DBGSYM_TREE}
          -DPACKAGE=${DESCTREE_DBGSYM_PACKAGE} -DNAME=${PROJECT_NAME}
          -DVERSION=${PROJECT_VERSION} -DARCHITECTURE=${DESCTREE_DEB_ARCHITECTURE}
          "-DMAINTAINER=${DESCTREE_MAINTAINER}" -P ${DESCTREE_DEBUG_FILES_SCRIPT}
  DEPENDS desctree ${DESCTREE_DEBUG_FILES_SCRIPT}
  VERBATIM)
add_custom_target(debug_files ALL DEPENDS ${DESCTREE_DBGSYM_PACKAGE})
# Its name is the build ID's, which only the build knows.
install(CODE "file(GLOB debug_file \"${DESCTREE_DBGSYM_TREE}/usr/lib/debug/.build-id/*/*.debug\")")
desctree_link_debug_file(\${debug_file} ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:desctree>)
