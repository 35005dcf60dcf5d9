# Run by the build (cmake/debug_files.cmake) as `cmake -D... -P` once the program is linked,
# with SOURCE_DATE_EPOCH set to the release's time. OBJCOPY and PROGRAM always; then either
#   DEBUG_FILE (Windows): PROGRAM's debug information into DEBUG_FILE;
#   READELF, TREE, PACKAGE, NAME, VERSION, ARCHITECTURE and MAINTAINER (Linux): the package
#     NAME-dbgsym, built from TREE into PACKAGE, that holds PROGRAM's debug information at
#     the path its build ID names.

function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

if(DEFINED DEBUG_FILE)
  run(${OBJCOPY} --only-keep-debug ${PROGRAM} ${DEBUG_FILE})
  file(CHMOD ${DEBUG_FILE} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  return()
endif()

# readelf in English, whatever the builder's locale: its words are what the pattern reads.
set(ENV{LC_ALL} C)
execute_process(COMMAND ${READELF} --notes ${PROGRAM} OUTPUT_VARIABLE notes
                COMMAND_ERROR_IS_FATAL ANY)
if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${PROGRAM} has no build ID")
endif()
set(build_id ${CMAKE_MATCH_1}${CMAKE_MATCH_2})
set(debug_folder usr/lib/debug/.build-id/${CMAKE_MATCH_1})
set(debug_file ${debug_folder}/${CMAKE_MATCH_2}.debug)

# The tree as dpkg-deb packs it, with the modes of Debian's packages whatever the umask.
file(REMOVE_RECURSE ${TREE})
file(MAKE_DIRECTORY ${TREE}/DEBIAN ${TREE}/${debug_folder} ${TREE}/usr/share/doc)
run(${OBJCOPY} --only-keep-debug --compress-debug-sections=zlib ${PROGRAM} ${TREE}/${debug_file})
# Its documents are those of the package it belongs to.
file(CREATE_LINK ${NAME} ${TREE}/usr/share/doc/${NAME}-dbgsym SYMBOLIC)

file(SIZE ${TREE}/${debug_file} debug_size)
math(EXPR installed_kib "(${debug_size} + 1023) / 1024 + 8")  # the file, 7 folders, the link
file(MD5 ${TREE}/${debug_file} debug_md5)
file(WRITE ${TREE}/DEBIAN/md5sums "${debug_md5}  ${debug_file}\n")
file(WRITE ${TREE}/DEBIAN/control "\
Package: ${NAME}-dbgsym
Source: ${NAME}
Version: ${VERSION}
Auto-Built-Package: debug-symbols
Architecture: ${ARCHITECTURE}
Maintainer: ${MAINTAINER}
Installed-Size: ${installed_kib}
Depends: ${NAME} (= ${VERSION})
Section: debug
Priority: optional
Description: debug symbols for ${NAME}
Build-Ids: ${build_id}
")
file(GLOB_RECURSE entries LIST_DIRECTORIES true ${TREE}/*)
foreach(entry IN LISTS entries)
  if(IS_SYMLINK ${entry})
    continue()
  elseif(IS_DIRECTORY ${entry})
    file(CHMOD ${entry} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD ${entry} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
file(CHMOD ${TREE} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
# dpkg-deb lowers the entries' later times to the release's but keeps earlier ones, which a
# clock behind it gives the files made here: every entry is given a time a century later.
math(EXPR later "$ENV{SOURCE_DATE_EPOCH} + 100 * 365 * 86400")
run(touch --no-dereference --date=@${later} ${TREE} ${entries})
run(dpkg-deb --root-owner-group -Zgzip -z9 --build ${TREE} ${PACKAGE})
