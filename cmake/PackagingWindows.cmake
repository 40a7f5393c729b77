# The Windows release: `cpack` on the Windows build makes
# quilvex-<version>-win64.zip, one folder of that name holding quilvex.exe,
# README.txt (the Japanese README), README-en.txt, LICENSE.txt and
# MANUAL.txt (the manual page as text, made with groff on the build
# machine), every text UTF-8 with a byte order mark and CR LF (see
# cmake/WindowsText.cmake). Included from the top CMakeLists.txt.
if(NOT WIN32 OR NOT TARGET quilvex)
  return()
endif()

# The zip's version is the project's, which the banner shows too.
set(QUILVEX_VERSION ${PROJECT_VERSION})

find_program(QUILVEX_GROFF groff REQUIRED)
set(quilvex_win_dir ${CMAKE_CURRENT_BINARY_DIR}/windows-zip)
set(quilvex_text_script ${CMAKE_CURRENT_SOURCE_DIR}/cmake/WindowsText.cmake)

# Each text: its source, turned into the zip's form.
set(quilvex_win_texts)
foreach(pair "README.ja.md:README.txt" "README.md:README-en.txt" "LICENSE:LICENSE.txt")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 src)
  list(GET pair 1 dst)
  add_custom_command(
    OUTPUT ${quilvex_win_dir}/${dst}
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/${src} -DOUT=${quilvex_win_dir}/${dst}
            -P ${quilvex_text_script}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${src} ${quilvex_text_script}
    COMMENT "Making ${dst} for the Windows zip"
    VERBATIM)
  list(APPEND quilvex_win_texts ${quilvex_win_dir}/${dst})
endforeach()

# The manual page as groff's plain text.
add_custom_command(
  OUTPUT ${quilvex_win_dir}/MANUAL.txt
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/doc/quilvex.1 -DOUT=${quilvex_win_dir}/MANUAL.txt
          -DGROFF=${QUILVEX_GROFF} -P ${quilvex_text_script}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/doc/quilvex.1 ${quilvex_text_script}
  COMMENT "Making MANUAL.txt from doc/quilvex.1"
  VERBATIM)
list(APPEND quilvex_win_texts ${quilvex_win_dir}/MANUAL.txt)
add_custom_target(quilvex_windows_texts ALL DEPENDS ${quilvex_win_texts})

install(TARGETS quilvex RUNTIME DESTINATION .)
install(FILES ${quilvex_win_texts} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME quilvex)
set(CPACK_PACKAGE_VERSION ${QUILVEX_VERSION})
set(CPACK_PACKAGE_FILE_NAME quilvex-${QUILVEX_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)  # unpacked, one folder: quilvex-<version>-win64
set(CPACK_STRIP_FILES ON)                 # the build's debugging symbols stay out
include(CPack)
