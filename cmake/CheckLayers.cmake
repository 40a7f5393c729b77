# The layers of the tree, checked on its sources: each folder includes only
# its own headers and those of the folders below it, and only the host's
# own folders include an operating-system header or ask which host they
# are built for. Run by CTest: cmake -DSOURCE_DIR=<tree> -P CheckLayers.cmake
#
# A rule: a folder (its own files, not its subfolders), then the include
# prefixes its files may use besides their own folder.
set(rules
  "app|vm/vm_dos.h|platform/dos/|platform/streams/textstream.h"
  "vm|memsvc/|platform/dos/dos.h|platform/dos/farheap.h"
  "memsvc|platform/dos/dos.h|platform/drivers/interrupts.h|platform/drivers/xms_interface.h"
  "platform/streams|platform/dos/|platform/host/host.h"
  "platform/dos|platform/host/host.h|platform/host/dos_codes.h|platform/host/faults.h|platform/drivers/"
  "platform/drivers"
  "platform/host"
  "platform/host/layers|platform/host/|platform/dos/"
  "platform/host/layers/linux|platform/host/|platform/dos/"
  "platform/host/layers/windows|platform/host/|platform/dos/"
  "platform/host/linux|platform/host/host.h"
  "platform/host/windows|platform/host/host.h")
# Folders whose files speak to the operating system.
set(host_folders platform/host/linux platform/host/windows
  platform/host/layers/linux platform/host/layers/windows)

set(faults "")
set(seen_folders "")
foreach(rule ${rules})
  string(REPLACE "|" ";" parts "${rule}")
  list(POP_FRONT parts folder)
  list(APPEND seen_folders ${folder})
  file(GLOB files ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h)
  if(NOT files)
    string(APPEND faults "  ${folder}: no sources (a room moved? the rules name it)\n")
  endif()
  list(FIND host_folders ${folder} host_index)
  foreach(f ${files})
    file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*(include|if|ifdef|ifndef|elif)")
    foreach(line ${lines})
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(inc ${CMAKE_MATCH_1})
        set(ok FALSE)
        if(inc MATCHES "^${folder}/[^/]+$")
          set(ok TRUE)
        endif()
        foreach(allowed ${parts})
          string(FIND "${inc}" "${allowed}" at)
          if(at EQUAL 0)
            set(ok TRUE)
          endif()
        endforeach()
        if(NOT ok)
          string(APPEND faults "  ${rel}: includes \"${inc}\", not below ${folder}\n")
        endif()
      elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>" AND host_index EQUAL -1)
        # The standard library's headers have no extension; the compiler's
        # vector intrinsics are the one header with one that shared code uses.
        set(inc ${CMAKE_MATCH_1})
        if(inc MATCHES "[./]" AND NOT inc STREQUAL "immintrin.h")
          string(APPEND faults "  ${rel}: includes <${inc}>, an operating-system header outside the host's folders\n")
        endif()
      elseif(host_index EQUAL -1 AND line MATCHES "(_WIN32|WIN32|__linux__|__unix__|__APPLE__|__MINGW)")
        string(APPEND faults "  ${rel}: asks which host it is built for: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

# Every folder of sources has a rule.
file(GLOB_RECURSE all_sources RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/app/*.cpp ${SOURCE_DIR}/app/*.h ${SOURCE_DIR}/vm/*.cpp ${SOURCE_DIR}/vm/*.h
  ${SOURCE_DIR}/memsvc/*.cpp ${SOURCE_DIR}/memsvc/*.h
  ${SOURCE_DIR}/platform/*.cpp ${SOURCE_DIR}/platform/*.h)
foreach(f ${all_sources})
  get_filename_component(dir ${f} DIRECTORY)
  list(FIND seen_folders "${dir}" at)
  if(at EQUAL -1)
    string(APPEND faults "  ${f}: its folder ${dir} has no place in the layers\n")
  endif()
endforeach()

if(faults)
  message(FATAL_ERROR "Includes against the layers:\n${faults}")
endif()
message(STATUS "Layers: every include goes downward")
