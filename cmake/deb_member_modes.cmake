# Run by CPack once it has made a .deb (CPACK_POST_BUILD_SCRIPTS), before it copies it out and
# sums it. The package is an ar archive whose members' modes CPack takes from its temporary
# files, which the umask made; this writes 0644 into each member's header, as dpkg-deb does.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE ${package} package_size)
  set(header 8)  # after the magic "!<arch>\n"; each member has a 60-byte header
  while(header LESS package_size)
    file(READ ${package} fields OFFSET ${header} LIMIT 60)
    string(SUBSTRING "${fields}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    math(EXPR mode_field "${header} + 40")
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "100644  "
                    COMMAND dd of=${package} bs=1 seek=${mode_field} conv=notrunc status=none
                    COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR header "${header} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
