# The protections that each platform's own packages carry: a protected stack everywhere; on
# Linux those of Debian's dpkg-buildflags with hardening=+all (checked libc calls, and
# position-independent code, the compiler's default there), with the newer releases'
# stack-clash probes and control-flow marks (x86) or branch protection (64-bit ARM); on
# Windows the image flags that let the system place the program at a random address,
# refuse to run its data, and skip the old compatibility shims of terminal servers.
# MinGW-w64's headers make a call a checked one (__memcpy_chk ...) only where the compiler
# knows the destination's size, which it knows for none of the Windows programs' calls:
# _FORTIFY_SOURCE gave them no checked call, and so they are built without it.
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
if(WIN32)
  # The flag at link time too: it links the stack protector's run-time, libssp, statically
  # with the rest.
  add_link_options(-fstack-protector-strong
                   LINKER:--dynamicbase LINKER:--nxcompat LINKER:--tsaware)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_link_options(LINKER:--high-entropy-va)
  endif()
else()
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  add_compile_options(-fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
    add_compile_options(-fcf-protection)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    # ARM's counterpart: return addresses signed, branch targets marked.
    add_compile_options(-mbranch-protection=standard)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
