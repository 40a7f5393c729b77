# A text for the Windows zip:
#   cmake -DIN=<file> -DOUT=<file> [-DGROFF=<groff>] -P WindowsText.cmake
# With GROFF, IN is a manual page, rendered as plain text (no bold or
# underline) at 78 columns; a warning of groff's fails the build. The text
# is written as UTF-8 with a byte order mark and CR LF line ends, which
# Notepad (every version since Windows XP) and the editors Japanese users
# have (Sakura Editor, Hidemaru, TeraPad, Visual Studio Code) all open as
# UTF-8 whatever the system's code page; the words stay as they are.
if(NOT DEFINED IN OR NOT DEFINED OUT)
  message(FATAL_ERROR "WindowsText.cmake: IN and OUT must be given")
endif()
if(DEFINED GROFF)
  execute_process(COMMAND ${GROFF} -ww -man -Kutf8 -Tutf8 -rLL=78n -P-cbou ${IN}
                  OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff cannot render ${IN} cleanly (${status}): ${warnings}")
  endif()
else()
  file(READ "${IN}" text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 bom)
file(WRITE "${OUT}" "${bom}${text}")
