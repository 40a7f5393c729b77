# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads), run
# under wine on this machine:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Needs g++-mingw-w64-x86-64-posix, and wine (with wine64) to run the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILVEX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILVEX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILVEX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILVEX_MINGW_TRIPLE}-windres)

# Headers and libraries come from the mingw tree only; programs are the build
# machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${QUILVEX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program is linked statically, C and C++ runtimes and the threads
# library included, so an .exe imports nothing but system DLLs and runs from
# anywhere without the mingw DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Programs built here run under wine in a prefix of the build's own, which
# the first run creates (ctest, and gtest_discover_tests at build time, go
# through this).
if(NOT DEFINED QUILVEX_WINEPREFIX)
  set(QUILVEX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${QUILVEX_WINEPREFIX})
