# Install rules and the Debian package of the Linux build: the program in
# bin, its manual page (gzipped, as Debian wants it) in man1, and CPack's DEB
# generator for `cpack -G DEB`. Included from the top CMakeLists.txt after the
# quilvex target is defined.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT TARGET quilvex)
  return()
endif()

include(GNUInstallDirs)

# The package's version is the one the program's banner shows, so the two
# never drift apart.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/app/console_texts.cpp quilvex_banner_line
     REGEX "QUILVEX Version [0-9]+\\.[0-9]+")
if(NOT quilvex_banner_line MATCHES "QUILVEX Version ([0-9]+\\.[0-9]+)")
  message(FATAL_ERROR "Packaging: no \"QUILVEX Version n.nn\" banner in app/console_texts.cpp")
endif()
set(QUILVEX_VERSION ${CMAKE_MATCH_1})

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

install(TARGETS quilvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${quilvex_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${quilvex_man_ja_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1)
# The Debian copyright file, once the project has one to give.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/doc/copyright)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(QUILVEX_MAINTAINER "QUILVEX maintainers <maintainers@users.noreply.c-seed-d99d1f54.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quilvex)
set(CPACK_PACKAGE_VERSION ${QUILVEX_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUILVEX_MAINTAINER})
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
