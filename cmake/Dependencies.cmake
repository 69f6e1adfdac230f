# Libraries from Debian. The small ones are linked from their static archives so that
# the binary starts quickly; libsystemd (D-Bus) and libmd4c (Markdown) are loaded at run
# time, only when the keyring is used or a man page is rendered: their headers are needed to
# build, not their libraries. Argon2id is otk's own (src/core/providers/passphrase/argon2); libargon2 is found by
# the unit tests, which check against it.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

function(otk_find_static_or_shared var name)
  find_library(${var} NAMES lib${name}.a ${name} REQUIRED)
endfunction()
otk_find_static_or_shared(OTK_NETTLE nettle)
otk_find_static_or_shared(OTK_UTF8PROC utf8proc)
find_path(OTK_SDBUS_INCLUDE systemd/sd-bus.h REQUIRED)
find_path(OTK_MD4C_INCLUDE md4c.h REQUIRED)

add_library(otk_deps INTERFACE)
target_include_directories(otk_deps SYSTEM INTERFACE ${OTK_SDBUS_INCLUDE} ${OTK_MD4C_INCLUDE})
target_compile_definitions(otk_deps INTERFACE UTF8PROC_STATIC)
target_link_libraries(otk_deps INTERFACE
  ${OTK_NETTLE} ${OTK_UTF8PROC} Threads::Threads ${CMAKE_DL_LIBS})
