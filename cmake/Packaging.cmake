# Install rules and the Debian package of the Linux build: the program in
# bin, its manual page (gzipped, as Debian wants it) in man1, the copyright
# file made from LICENSE in share/doc/quilvex, and CPack's DEB
# generator for `cpack -G DEB`. Included from the top CMakeLists.txt after the
# quilvex target is defined.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT TARGET quilvex)
  return()
endif()

include(GNUInstallDirs)

# The package's version is the project's, which the banner shows too.
set(QUILVEX_VERSION ${PROJECT_VERSION})

# The manual page, compressed at build time: -9 for the smallest file, -n so
# that the archive holds neither the name nor the time and the package is the
# same from one build to the next.
find_program(QUILVEX_GZIP gzip REQUIRED)
set(quilvex_man_src ${CMAKE_CURRENT_SOURCE_DIR}/doc/quilvex.1)
set(quilvex_man_gz ${CMAKE_CURRENT_BINARY_DIR}/doc/quilvex.1.gz)
add_custom_command(
  OUTPUT ${quilvex_man_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/doc
  COMMAND ${CMAKE_COMMAND} -E copy ${quilvex_man_src} ${CMAKE_CURRENT_BINARY_DIR}/doc/quilvex.1
  COMMAND ${QUILVEX_GZIP} -9nf ${CMAKE_CURRENT_BINARY_DIR}/doc/quilvex.1
  DEPENDS ${quilvex_man_src}
  COMMENT "Compressing the manual page quilvex.1"
  VERBATIM)
add_custom_target(quilvex_manpage ALL DEPENDS ${quilvex_man_gz})

# The Japanese manual page (UTF-8 source, as the English one), compressed the
# same way, for man under a Japanese locale (man -L ja quilvex).
set(quilvex_man_ja_src ${CMAKE_CURRENT_SOURCE_DIR}/doc/ja/quilvex.1)
set(quilvex_man_ja_gz ${CMAKE_CURRENT_BINARY_DIR}/doc/ja/quilvex.1.gz)
add_custom_command(
  OUTPUT ${quilvex_man_ja_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/doc/ja
  COMMAND ${CMAKE_COMMAND} -E copy ${quilvex_man_ja_src} ${CMAKE_CURRENT_BINARY_DIR}/doc/ja/quilvex.1
  COMMAND ${QUILVEX_GZIP} -9nf ${CMAKE_CURRENT_BINARY_DIR}/doc/ja/quilvex.1
  DEPENDS ${quilvex_man_ja_src}
  COMMENT "Compressing the Japanese manual page ja/quilvex.1"
  VERBATIM)
add_custom_target(quilvex_manpage_ja ALL DEPENDS ${quilvex_man_ja_gz})

# Debian's copyright file, in its machine-readable format, made from LICENSE:
# the holders from its copyright line, its permission and warranty text as
# the license's body (a blank line there is a "." line here).
set(quilvex_license ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${quilvex_license})
file(READ ${quilvex_license} quilvex_license_text)
if(NOT quilvex_license_text MATCHES "^MIT License\n\nCopyright \\(c\\) ([0-9]+) ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "Packaging: LICENSE does not begin with \"MIT License\" and its copyright line")
endif()
set(quilvex_copyright_years ${CMAKE_MATCH_1})
set(quilvex_authors ${CMAKE_MATCH_2})
set(quilvex_license_body ${CMAKE_MATCH_3})
string(REGEX REPLACE "\n+$" "" quilvex_license_body "${quilvex_license_body}")
string(REPLACE "\n\n" "\n.\n" quilvex_license_body "${quilvex_license_body}")
string(REPLACE "\n" "\n " quilvex_license_body "${quilvex_license_body}")
# The project's address (that of its repository's commits): no person's own.
set(quilvex_contact "${quilvex_authors} <maintainers@users.noreply.c-seed-d99d1f54.example>")
set(quilvex_copyright ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright)
file(GENERATE OUTPUT ${quilvex_copyright} CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: quilvex
Upstream-Contact: ${quilvex_contact}

Files: *
Copyright: ${quilvex_copyright_years} ${quilvex_authors}
License: Expat
Comment: The MIT License, as the file LICENSE of the source gives it.

License: Expat
 ${quilvex_license_body}
")

install(TARGETS quilvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${quilvex_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${quilvex_man_ja_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1)
install(FILES ${quilvex_copyright} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A distributor who builds the package names itself here.
set(QUILVEX_DEB_MAINTAINER "" CACHE STRING "Maintainer field of the Debian package (empty: the project)")
if(QUILVEX_DEB_MAINTAINER)
  set(quilvex_maintainer ${QUILVEX_DEB_MAINTAINER})
else()
  set(quilvex_maintainer ${quilvex_contact})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quilvex)
set(CPACK_PACKAGE_VERSION ${QUILVEX_VERSION})
set(CPACK_PACKAGE_CONTACT ${quilvex_maintainer})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sort a Japanese BBS conference-room log by message number")
set(CPACK_PACKAGE_DESCRIPTION
  "QUILVEX puts the messages of a conference-room log into message-number
order. A conference-room log is the text a Japanese BBS client saved from a
forum: Shift-JIS text with CR LF line ends, a run of messages each opened by
a header line, with conference header lines before groups of messages. Logs
saved over years hold their messages out of order and many of them more than
once.

QUILVEX reads the log once, indexes every message, orders the index by
number and writes every message number once (the copy that stands latest in
the log) behind the last conference header, into a new file or back over the
log through a work file or keeping a backup. The log is locked for the run,
its copy is committed before the log is written, and a run that fails or is
interrupted puts the log back.

The program was designed for MS-DOS: its index lives in a virtual memory
manager of its own that swaps to software XMS and EMS drivers or a disk swap
file; on Linux it runs on a platform layer that provides DOS drives and paths
and a code page 932 console.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # quilvex_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies come from the binary (dpkg-shlibdeps): the C library, whose
# package libc6 also holds the iconv modules that the CP932 conversion loads.
# The C++ runtime is linked in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
