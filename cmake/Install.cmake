# Installation and the Debian package: the binary, its man page and its shell completion
# scripts. The man page is written at build time by the freshly built otk itself
# (`otk docs --format man`) and the completion scripts by a small tool that reads the same
# command tree, so neither can drift from the program.
include(GNUInstallDirs)

find_program(OTK_GZIP gzip REQUIRED)

# The manual names the default vault path of whoever runs `otk docs`. Built without HOME and
# XDG_CONFIG_HOME, the page shows the generic "~/.config/otk/accounts.json" instead of the
# build machine's home directory.
set(OTK_MAN_DIR ${CMAKE_BINARY_DIR}/man)
add_custom_command(
  OUTPUT ${OTK_MAN_DIR}/otk.1 ${OTK_MAN_DIR}/otk.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OTK_MAN_DIR}
  COMMAND ${CMAKE_COMMAND} -E env --unset=HOME --unset=XDG_CONFIG_HOME --unset=OTK_CONFIG
          $<TARGET_FILE:otk> docs --format man --output ${OTK_MAN_DIR}/otk.1
  COMMAND ${OTK_GZIP} -9 -n -k -f ${OTK_MAN_DIR}/otk.1
  DEPENDS otk
  COMMENT "Writing the otk(1) man page with otk docs"
  VERBATIM)
add_custom_target(otk_man ALL DEPENDS ${OTK_MAN_DIR}/otk.1.gz)

add_executable(otk_completion tools/otk_completion.cpp)
target_link_libraries(otk_completion PRIVATE otklib)
set(OTK_COMPLETION_DIR ${CMAKE_BINARY_DIR}/completion)
add_custom_command(
  OUTPUT ${OTK_COMPLETION_DIR}/bash/otk ${OTK_COMPLETION_DIR}/zsh/_otk
         ${OTK_COMPLETION_DIR}/fish/otk.fish
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OTK_COMPLETION_DIR}/bash
          ${OTK_COMPLETION_DIR}/zsh ${OTK_COMPLETION_DIR}/fish
  COMMAND otk_completion ${OTK_COMPLETION_DIR}/bash/otk ${OTK_COMPLETION_DIR}/zsh/_otk
          ${OTK_COMPLETION_DIR}/fish/otk.fish
  DEPENDS otk_completion
  COMMENT "Writing the bash, zsh and fish completion scripts of otk"
  VERBATIM)
add_custom_target(otk_completion_scripts ALL
  DEPENDS ${OTK_COMPLETION_DIR}/bash/otk ${OTK_COMPLETION_DIR}/zsh/_otk
          ${OTK_COMPLETION_DIR}/fish/otk.fish)

# Where each shell looks: bash-completion loads completions/<command> on demand from every
# share directory it knows; fish reads vendor_completions.d; Debian's zsh reads packaged
# functions from /usr/share/zsh/vendor-completions and local ones from
# /usr/local/share/zsh/site-functions, so the zsh directory follows the prefix the files are
# installed under (the package's is /usr), which is known only at install time.
set(OTK_ZSH_COMPLETION_DIR "" CACHE STRING
    "Directory for the zsh completion function, relative to the prefix (empty: by prefix)")
install(TARGETS otk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# otk-import's helper is no command of its own: it lives where Debian keeps such programs,
# off PATH, and the importer finds it there beside the otk it runs.
install(TARGETS otk_import_batch RUNTIME DESTINATION lib/otk)
install(FILES ${OTK_MAN_DIR}/otk.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${OTK_COMPLETION_DIR}/bash/otk
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(CODE "
  set(otk_zsh_dir \"${OTK_ZSH_COMPLETION_DIR}\")
  if(otk_zsh_dir STREQUAL \"\")
    if(CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr/?$\")
      set(otk_zsh_dir \"${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions\")
    else()
      set(otk_zsh_dir \"${CMAKE_INSTALL_DATADIR}/zsh/site-functions\")
    endif()
  endif()
  file(INSTALL \"${OTK_COMPLETION_DIR}/zsh/_otk\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${otk_zsh_dir}\")
")
install(FILES ${OTK_COMPLETION_DIR}/fish/otk.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
# The companion commands, in Python: otk-recover (accounts out of a vault without otk) and
# otk-import (accounts in from other authenticators, through `otk add`). Both import
# otk_vault.py from the directory they really are in, so they stay together in share/otk
# and bin/ holds symbolic links to them; share/otk/otk-recover.py keeps working as the
# path the recovery notes name.
set(OTK_COMPANIONS otk-recover otk-import)
install(FILES tools/otk_vault.py DESTINATION ${CMAKE_INSTALL_DATADIR}/otk)
# otk-import is the package otk_import beside its script: the entry, the table of sources and
# one module per source app.
install(DIRECTORY tools/otk_import DESTINATION ${CMAKE_INSTALL_DATADIR}/otk
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
set(OTK_LINK_DIR ${CMAKE_BINARY_DIR}/companion-links)
file(MAKE_DIRECTORY ${OTK_LINK_DIR})
foreach(companion IN LISTS OTK_COMPANIONS)
  install(PROGRAMS tools/${companion}.py DESTINATION ${CMAKE_INSTALL_DATADIR}/otk)
  file(RELATIVE_PATH target /${CMAKE_INSTALL_BINDIR}
       /${CMAKE_INSTALL_DATADIR}/otk/${companion}.py)
  file(CREATE_LINK ${target} ${OTK_LINK_DIR}/${companion} SYMBOLIC)
  install(FILES ${OTK_LINK_DIR}/${companion} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# The companions have no pages of their own: otk's manual describes both (in its section on
# backups), so `man otk-recover` and `man otk-import` open it.
file(MAKE_DIRECTORY ${OTK_MAN_DIR})
foreach(companion IN LISTS OTK_COMPANIONS)
  file(CREATE_LINK otk.1.gz ${OTK_MAN_DIR}/${companion}.1.gz SYMBOLIC)
  install(FILES ${OTK_MAN_DIR}/${companion}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The Debian package (cpack -G DEB in the build directory). The package's own documents, its
# copyright file and its changelog (cmake/debian/), go into the package only, not into a
# `cmake --install` of the build: they install as the component "debian", which only CPack
# asks for.
set(OTK_DEBIAN_RELEASE 1)
file(STRINGS cmake/debian/changelog otk_changelog_head LIMIT_COUNT 1)
if(NOT otk_changelog_head MATCHES "^otk \\(${PROJECT_VERSION}-${OTK_DEBIAN_RELEASE}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog starts with \"${otk_changelog_head}\": its first "
          "entry must be of the package version ${PROJECT_VERSION}-${OTK_DEBIAN_RELEASE}")
endif()
set(OTK_DEBIAN_DIR ${CMAKE_BINARY_DIR}/debian)
add_custom_command(
  OUTPUT ${OTK_DEBIAN_DIR}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OTK_DEBIAN_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/cmake/debian/changelog
          ${OTK_DEBIAN_DIR}/changelog.Debian
  COMMAND ${OTK_GZIP} -9 -n -f ${OTK_DEBIAN_DIR}/changelog.Debian
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/debian/changelog
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(otk_debian_changelog ALL DEPENDS ${OTK_DEBIAN_DIR}/changelog.Debian.gz)
install(FILES cmake/debian/copyright ${OTK_DEBIAN_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/;${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
# cpack installs what the build made; built only in part (scripts/run.sh builds the binary
# alone), the build would lack the man page or the completion scripts. So cpack first builds
# everything the package holds, as `cmake --build` would.
set(CPACK_INSTALL_COMMANDS "${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target otk otk_import_batch otk_man otk_completion_scripts otk_debian_changelog")

set(CPACK_PACKAGE_NAME otk)
set(CPACK_PACKAGE_VENDOR "otk developers")
# The project's address; the reserved top-level domain .invalid (RFC 2606) keeps it from
# ever reaching a stranger's mail server. A packager sets their own.
set(OTK_DEBIAN_MAINTAINER "otk developers <otk-dev@otk.invalid>" CACHE STRING
    "Maintainer of the Debian package")
set(CPACK_PACKAGE_CONTACT "${OTK_DEBIAN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local TOTP authenticator for the terminal")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${OTK_DEBIAN_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "otk keeps Base32 TOTP secrets under account names in one local vault file
and prints six-digit RFC 6238 codes (HMAC-SHA1, 30-second step). The
accounts are sealed with AES-256-GCM under a key kept in the desktop
keyring (Secret Service over D-Bus) or derived with Argon2id from a
passphrase, or stored plain. Its messages and its manual are in Russian.")
# Libraries the binary links are found by dpkg-shlibdeps. libsystemd is not among them: it
# is opened at run time, and only for keyring vaults; without it otk works with passphrase
# and plaintext vaults and reports the keyring as unavailable. So it is recommended (every
# desktop Debian has it), and a Secret Service that holds the keys is suggested.
# The companions in bin/ are Python 3 scripts, so python3 is a dependency. AES-GCM from
# python3-cryptography is recommended: otk-recover needs it for every sealed vault (the
# usual kind), otk-import for an encrypted Aegis export or a sealed otk vault as its source;
# without it both still work on plain inputs. Suggested are what one case each needs:
# Argon2id for passphrase vaults (python3-argon2, or the argon2 tool, which cannot take
# every salt), secret-tool for keyring vaults (libsecret-tools), python3-qrcode for
# `otk-recover --qr`, and zbarimg (zbar-tools) for otk-import to read QR codes in images.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libmd4c is opened at run time as well, by `otk docs --format man` only, so dpkg-shlibdeps
# does not see it either. Unlike the keyring, that command has no fallback: the library is a
# dependency. md_parse is in it since 0.2.7 (the library's symbols file).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmd4c0 (>= 0.2.7), python3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsystemd0, python3-cryptography")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS
    "gnome-keyring, python3-argon2 | argon2, libsecret-tools, python3-qrcode, zbar-tools")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_GENERATOR DEB)
include(CPack)
