# Run by CPack once it has made the .deb (CPACK_POST_BUILD_SCRIPTS, after deb_member_modes):
# the archive for every other Linux, CPACK_DESCTREE_LINUX_ARCHIVE, made of what the .deb holds
# (the same stripped program, its manual page uncompressed, the README) and the licence, in
# one folder named as the archive. Its members are root's, folders and the program 0755,
# other files 0644, with the release's time, in name order, whoever builds it.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "/desctree_[^/]*\\.deb$")
    set(deb ${package})
  endif()
endforeach()
if(NOT deb)
  message(FATAL_ERROR "linux_archive: no desctree .deb among ${CPACK_PACKAGE_FILES}")
endif()

cmake_path(GET CPACK_DESCTREE_LINUX_ARCHIVE FILENAME archive_name)
string(REGEX REPLACE "\\.tar\\.gz$" "" folder_name "${archive_name}")
cmake_path(GET deb PARENT_PATH work)
set(work ${work}/linux_archive)
set(folder ${work}/${folder_name})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${folder})

function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
run(dpkg-deb --extract ${deb} ${work}/deb)
file(RENAME ${work}/deb/usr/bin/desctree ${folder}/desctree)
file(RENAME ${work}/deb/usr/share/doc/desctree/README.md ${folder}/README.md)
execute_process(COMMAND gzip -d -c ${work}/deb/usr/share/man/man1/desctree.1.gz
                OUTPUT_FILE ${folder}/desctree.1 COMMAND_ERROR_IS_FATAL ANY)
file(COPY_FILE ${CPACK_DESCTREE_LICENSE} ${folder}/LICENSE)
execute_process(
  COMMAND tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
              --mode=u=rwX,go=rX --mtime=@$ENV{SOURCE_DATE_EPOCH} --directory=${work}
              ${folder_name}
  COMMAND gzip -9 -n
  OUTPUT_FILE ${CPACK_DESCTREE_LINUX_ARCHIVE} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${work})
