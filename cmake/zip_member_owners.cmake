# Run by CPack once it has made a .zip (CPACK_POST_BUILD_SCRIPTS), before it sums it. The
# archive writer gives each member the builder's uid and gid, in the Unix extra field 0x7875
# of its local and its central header; this writes 0 into both, as a build by root has them,
# so that every user's build gives the same bytes. Nothing else changes: the field is outside
# the members' data and their checksums.

# The unsigned little-endian number of `length` bytes at `base` + `delta` of the package.
function(zip_number package base delta length out)
  math(EXPR offset "${base} + ${delta}")
  file(READ ${package} hex OFFSET ${offset} LIMIT ${length} HEX)
  set(value 0)
  foreach(byte RANGE 1 ${length})
    math(EXPR at "(${length} - ${byte}) * 2")
    string(SUBSTRING "${hex}" ${at} 2 digits)
    math(EXPR value "${value} * 256 + 0x${digits}")
  endforeach()
  set(${out} ${value} PARENT_SCOPE)
endfunction()

function(zip_zero package offset length)
  execute_process(COMMAND dd if=/dev/zero of=${package} bs=1 seek=${offset} count=${length}
                             conv=notrunc status=none
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Zeroes the uid and the gid of each 0x7875 field among the extra fields at `start`.
function(zip_zero_owners package start length)
  math(EXPR end "${start} + ${length}")
  set(field ${start})
  while(field LESS end)
    zip_number(${package} ${field} 0 2 id)
    zip_number(${package} ${field} 2 2 size)
    if(id EQUAL 0x7875)
      zip_number(${package} ${field} 5 1 uid_size)
      math(EXPR uid_at "${field} + 6")
      zip_zero(${package} ${uid_at} ${uid_size})
      math(EXPR gid_size_at "${uid_at} + ${uid_size}")
      zip_number(${package} ${gid_size_at} 0 1 gid_size)
      math(EXPR gid_at "${gid_size_at} + 1")
      zip_zero(${package} ${gid_at} ${gid_size})
    endif()
    math(EXPR field "${field} + 4 + ${size}")
  endwhile()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.zip$")
    continue()
  endif()
  # The end record, 22 bytes at the end (the archive has no comment): the number of members
  # and where the central directory starts.
  file(SIZE ${package} package_size)
  math(EXPR end_record "${package_size} - 22")
  file(READ ${package} signature OFFSET ${end_record} LIMIT 4 HEX)
  if(NOT signature STREQUAL "504b0506")
    message(FATAL_ERROR "${package}: no end record in its last 22 bytes")
  endif()
  zip_number(${package} ${end_record} 10 2 members)
  zip_number(${package} ${end_record} 16 4 central)
  foreach(member RANGE 1 ${members})
    zip_number(${package} ${central} 28 2 name_length)
    zip_number(${package} ${central} 30 2 extra_length)
    zip_number(${package} ${central} 32 2 comment_length)
    zip_number(${package} ${central} 42 4 local)
    math(EXPR extra "${central} + 46 + ${name_length}")
    zip_zero_owners(${package} ${extra} ${extra_length})
    zip_number(${package} ${local} 26 2 local_name_length)
    zip_number(${package} ${local} 28 2 local_extra_length)
    math(EXPR local_extra "${local} + 30 + ${local_name_length}")
    zip_zero_owners(${package} ${local_extra} ${local_extra_length})
    math(EXPR central "${extra} + ${extra_length} + ${comment_length}")
  endforeach()
endforeach()
