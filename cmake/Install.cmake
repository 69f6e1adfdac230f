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
# otk-import (accounts in from other authenticators). Both import otk_vault.py, and
# otk-import its package otk_import/, from the directory they really are in, so they stay
# together in share/otk and bin/ holds symbolic links to them; share/otk/otk-recover.py
# keeps working as the path the recovery notes name. The installed copies name the
# system's interpreter in their first line (OTK_PYTHON, fixed at build time), where the
# tree's say "/usr/bin/env python3": a pyenv, conda or venv python3 first on PATH, likely
# without the Debian modules they need, must not run them. They run isolated (-I): no
# PYTHON* variable of the environment and no user's site-packages can change what they
# load, and the interpreter starts a little faster.
set(OTK_PYTHON /usr/bin/python3 CACHE FILEPATH
    "Interpreter the installed companion scripts are run with")
set(OTK_COMPANIONS otk-recover otk-import)
install(FILES tools/otk_vault.py DESTINATION ${CMAKE_INSTALL_DATADIR}/otk)
# otk-import is the package otk_import beside its script: the entry, the table of sources and
# one module per source app.
install(DIRECTORY tools/otk_import DESTINATION ${CMAKE_INSTALL_DATADIR}/otk
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
set(OTK_COMPANION_DIR ${CMAKE_BINARY_DIR}/companions)
set(OTK_LINK_DIR ${CMAKE_BINARY_DIR}/companion-links)
file(MAKE_DIRECTORY ${OTK_LINK_DIR})
set(otk_companion_scripts)
foreach(companion IN LISTS OTK_COMPANIONS)
  add_custom_command(
    OUTPUT ${OTK_COMPANION_DIR}/${companion}.py
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OTK_COMPANION_DIR}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/tools/${companion}.py
            -DOUTPUT=${OTK_COMPANION_DIR}/${companion}.py -DINTERPRETER=${OTK_PYTHON} -DFLAGS=-I
            -P ${CMAKE_SOURCE_DIR}/cmake/SetInterpreter.cmake
    DEPENDS tools/${companion}.py cmake/SetInterpreter.cmake
    COMMENT "Writing ${companion}.py for installing, run by ${OTK_PYTHON}"
    VERBATIM)
  list(APPEND otk_companion_scripts ${OTK_COMPANION_DIR}/${companion}.py)
  install(PROGRAMS ${OTK_COMPANION_DIR}/${companion}.py DESTINATION ${CMAKE_INSTALL_DATADIR}/otk)
  file(RELATIVE_PATH target /${CMAKE_INSTALL_BINDIR}
       /${CMAKE_INSTALL_DATADIR}/otk/${companion}.py)
  file(CREATE_LINK ${target} ${OTK_LINK_DIR}/${companion} SYMBOLIC)
  install(FILES ${OTK_LINK_DIR}/${companion} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
add_custom_target(otk_companions ALL DEPENDS ${otk_companion_scripts})

# Each companion has its own page, written at build time by tools/companion_man.py; the
# table of sources in otk-import's is made from the import's own table
# (tools/otk_import/sources.py), so the page lists exactly what the program reads.
# Loading that table needs python3 alone: format modules import what they decrypt with
# only when they read.
file(GLOB_RECURSE otk_import_modules CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/otk_import/*.py)
add_custom_command(
  OUTPUT ${OTK_MAN_DIR}/otk-import.1 ${OTK_MAN_DIR}/otk-recover.1
         ${OTK_MAN_DIR}/otk-import.1.gz ${OTK_MAN_DIR}/otk-recover.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OTK_MAN_DIR}
  COMMAND ${OTK_PYTHON} -B ${CMAKE_SOURCE_DIR}/tools/companion_man.py ${OTK_MAN_DIR}
  # Older builds had links to otk.1.gz under these names; gzip must not write through them.
  COMMAND ${CMAKE_COMMAND} -E rm -f ${OTK_MAN_DIR}/otk-import.1.gz ${OTK_MAN_DIR}/otk-recover.1.gz
  COMMAND ${OTK_GZIP} -9 -n -k -f ${OTK_MAN_DIR}/otk-import.1 ${OTK_MAN_DIR}/otk-recover.1
  DEPENDS tools/companion_man.py ${otk_import_modules}
  COMMENT "Writing the otk-import(1) and otk-recover(1) man pages"
  VERBATIM)
add_custom_target(otk_companion_man ALL
  DEPENDS ${OTK_MAN_DIR}/otk-import.1.gz ${OTK_MAN_DIR}/otk-recover.1.gz)
install(FILES ${OTK_MAN_DIR}/otk-import.1.gz ${OTK_MAN_DIR}/otk-recover.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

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
set(CPACK_INSTALL_COMMANDS "${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target otk otk_import_batch otk_man otk_completion_scripts otk_companions otk_companion_man otk_debian_changelog")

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
# The companions in bin/ are Python 3 scripts, so python3 is a dependency; they run with
# /usr/bin/python3, so the modules they use are Debian's python3-* packages. Each source of
# otk-import names the packages it needs in its row of the table of sources
# (tools/otk_import/sources.py; package_test.sh checks each is named below), and they are
# recommended or suggested by how many people meet them:
# - recommended: AES from python3-cryptography (otk-recover for every sealed vault, the
#   usual kind; otk-import for most encrypted exports and for a sealed otk vault as its
#   source); Argon2id from python3-argon2 (otk-recover for every passphrase vault, which is
#   what recovery is for, and otk-import for a passphrase vault as source and the exports
#   that derive their key with it, several of the common apps'); python3-pyzbar with
#   python3-pil, which read QR codes in images in memory: a screenshot of Google
#   Authenticator's transfer codes is the only way out of that app. Without any of them
#   both commands still work on the inputs that do not need it and name the package that
#   is missing.
# - suggested: what one case each needs: a Secret Service that holds the keys
#   (gnome-keyring) and secret-tool (libsecret-tools) for keyring vaults, python3-qrcode for
#   `otk-recover --qr`, zbarimg (zbar-tools) in place of python3-pyzbar, python3-nacl for
#   Ente Auth's encrypted export, python3-pykeepass for KeePassXC databases, gpg (gnupg) for
#   a pass store and the other sources sealed with OpenPGP, and 7-Zip (7zz, or p7zip's 7z)
#   for Authenticator Plus's password-protected ZIP. keepassxc and pass are not named: the
#   import opens a database with pykeepass and a pass store with gpg, never through them.
# The argon2 tool, which otk-recover can use in place of python3-argon2, is not named: the
# module is recommended, and the tool cannot take every salt.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libmd4c is opened at run time as well, by `otk docs --format man` only, so dpkg-shlibdeps
# does not see it either. Unlike the keyring, that command has no fallback: the library is a
# dependency. md_parse is in it since 0.2.7 (the library's symbols file).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmd4c0 (>= 0.2.7), python3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "libsystemd0, python3-cryptography, python3-argon2, python3-pyzbar, python3-pil")
string(JOIN ", " CPACK_DEBIAN_PACKAGE_SUGGESTS
  gnome-keyring libsecret-tools python3-qrcode zbar-tools python3-nacl
  python3-pykeepass gnupg "7zip | p7zip-full")
# The package's maintainer scripts byte-compile the Python modules in /usr/share/otk when it
# is configured and remove that byte code before it is removed (cmake/debian/postinst, prerm).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/cmake/debian/postinst ${CMAKE_SOURCE_DIR}/cmake/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_GENERATOR DEB)
include(CPack)
