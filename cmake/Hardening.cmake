# Hardening, as Debian builds its packages (dpkg-buildflags with hardening=+all) and as the
# tools otk stands beside (oathtool, secret-tool, ssh, gpg) are built, for what the package
# ships: otk and the library it is made of (the tests link that library as it ships).
#   -fstack-protector-strong        a canary in every function with arrays or taken addresses
#   -D_FORTIFY_SOURCE=2             checked variants of memcpy, snprintf, read, ... where the
#                                   compiler knows the buffer's size; it needs optimisation
#                                   (glibc warns at -O0), so not in the Debug build, and not
#                                   under the sanitizers, whose own checks of those functions
#                                   the checked variants would bypass
#   -fcf-protection                 indirect branch targets and returns marked for Intel CET
#   -Wformat -Werror=format-security  no printf-style call with a non-literal format
#   -Wl,-z,relro -Wl,-z,now         full RELRO: every symbol bound at start-up, after which
#                                   the relocated data, the GOT included, is made read-only
#   -fPIE -pie                      a position-independent executable, loaded at a random
#                                   address
# The x86 CET marking (IBT, SHSTK) of the linked binary needs every object in it marked:
# Debian 12's C library start files (Scrt1.o, crti.o) and libnettle.a are not, so the linker
# leaves the binary unmarked, as it leaves every Debian 12 program; otk's own code carries the
# ENDBR64 landing pads all the same.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

# Whether the toolchain can make position-independent executables (then CMake compiles a target
# whose POSITION_INDEPENDENT_CODE is on with -fPIE and links it with -pie).
check_pie_supported(OUTPUT_VARIABLE otk_pie_output LANGUAGES C CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(WARNING "The linker cannot make position-independent executables: ${otk_pie_output}")
endif()

set(OTK_HARDENING_COMPILE -fstack-protector-strong -Wformat -Werror=format-security)
check_cxx_compiler_flag(-fcf-protection OTK_COMPILER_HAS_CF_PROTECTION)
if(OTK_COMPILER_HAS_CF_PROTECTION)
  list(APPEND OTK_HARDENING_COMPILE -fcf-protection)
endif()
if(NOT OTK_SANITIZE AND NOT OTK_FUZZ)
  # -U first: some compilers (Ubuntu's) define it already, and a second definition warns.
  list(APPEND OTK_HARDENING_COMPILE $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
       $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
set(OTK_HARDENING_LINK)
check_linker_flag(CXX "-Wl,-z,relro,-z,now" OTK_LINKER_HAS_NOW)
if(OTK_LINKER_HAS_NOW)
  list(APPEND OTK_HARDENING_LINK -Wl,-z,relro,-z,now)
endif()

# otk_harden(TARGET): the compile options for a target's own sources; an executable is also
# made position-independent and linked with full RELRO, and a static library compiled as code
# for such an executable (-fPIE), not as shared-library code (-fPIC), which would have every
# call between its functions assume they may be replaced at run time and keep the compiler
# from inlining them.
function(otk_harden target)
  target_compile_options(${target} PRIVATE ${OTK_HARDENING_COMPILE})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_options(${target} PRIVATE ${OTK_HARDENING_LINK})
  elseif(type STREQUAL "STATIC_LIBRARY" AND CMAKE_CXX_LINK_PIE_SUPPORTED)
    target_compile_options(${target} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  endif()
endfunction()
