# The hardening flags of Debian's packages (dpkg-buildflags with hardening=+all): a
# protected stack, checked libc calls, and relocations read-only once the program starts.
# Position-independent code is the compiler's default there.
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
add_link_options(LINKER:-z,relro LINKER:-z,now)
