# Builds that anyone can repeat bit for bit, whatever the clone's path, the umask and the clock.
#   The release's time: the caller's SOURCE_DATE_EPOCH, when it is set as the build is
#     configured, else the time of the changelog's latest entry. The linker writes it into the
#     Windows programs' headers, and CPack gives it to strip and writes it into the .deb and
#     the .zips.
#   With DESCTREE_MAP_BUILD_PATHS, the compilers name the source tree /usr/src/desctree and
#     the build tree /usr/src/desctree/build, in the debug information and in __FILE__.
#   CPack packs folders 0755 and files 0644 (0755 for the program), whatever the umask, and
#     the .zips' members owned by uid and gid 0, whoever builds them. `cmake --install` alone
#     asks for folders 0755, which the umask then narrows (0700 under umask 077).
#   DESCTREE_COMMIT names the commit that the sources are (scripts/commit.sh); the .deb's
#     description and the Windows programs' version resource carry it.
#   CPack works in UTC, so that the times of a .zip, which are local times, are the same
#     everywhere.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(DESCTREE_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT DESCTREE_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is '${DESCTREE_SOURCE_DATE_EPOCH}', "
                        "not a count of seconds")
  endif()
else()
  set(DESCTREE_SOURCE_DATE_EPOCH ${DESCTREE_RELEASE_EPOCH})
endif()

execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/commit.sh
                OUTPUT_VARIABLE DESCTREE_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
# A commit or a checkout of another branch configures anew; other changes wait for the next
# configure, which each workflow and scripts/release.sh run.
execute_process(COMMAND git rev-parse --git-path logs/HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(head_log AND NOT EXISTS ${PROJECT_SOURCE_DIR}/packaging/commit)
  cmake_path(ABSOLUTE_PATH head_log BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
  if(EXISTS ${head_log})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${head_log})
  endif()
endif()

if(WIN32 AND NOT CMAKE_CXX_LINKER_LAUNCHER)
  set(CMAKE_CXX_LINKER_LAUNCHER
      ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${DESCTREE_SOURCE_DATE_EPOCH})
endif()

if(DESCTREE_MAP_BUILD_PATHS)
  # The later map wins where both match, so the build tree's comes second.
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=/usr/src/desctree
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}=/usr/src/desctree/build)
endif()

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Read by CPack as it starts, so that it and the tools it runs write the release's time.
set(DESCTREE_CPACK_SETTINGS ${PROJECT_BINARY_DIR}/CPackReproducible.cmake)
file(CONFIGURE OUTPUT ${DESCTREE_CPACK_SETTINGS} CONTENT [=[
set(ENV{SOURCE_DATE_EPOCH} @DESCTREE_SOURCE_DATE_EPOCH@)
set(ENV{TZ} UTC0)
]=] @ONLY)
# Run by CPack on its staging folder (the modes of what it packs), and on each package made.
set(DESCTREE_CPACK_BEFORE_PACKING ${CMAKE_CURRENT_LIST_DIR}/staged_modes.cmake)
set(DESCTREE_CPACK_AFTER_DEB ${CMAKE_CURRENT_LIST_DIR}/deb_member_modes.cmake)
set(DESCTREE_CPACK_AFTER_ZIP ${CMAKE_CURRENT_LIST_DIR}/zip_member_owners.cmake)
