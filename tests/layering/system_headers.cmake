# The portable layers include no header of an operating system (POSIX or
# Win32) and none of a platform back end: what they need of the system comes
# through core's seam (core/files.h, core/stream.h, core/os.h, core/os_error.h), implemented
# under src/platform. The standard library and the portable libraries (JSON,
# curl, libsodium, brotli, libidn2) are allowed.
#
#   cmake -DSOURCE_DIR=<project root> -P system_headers.cmake
#
# Fails naming each file and include found; also fails when a file on the
# list of those still waiting for the seam includes none any more, so that
# the list only shrinks.

set(_layers core lib harness ollama vault harness_term browser update app)

# Files still including system headers until they move behind the seam (none
# now). Take a file off when it is converted.
set(_waiting)

# Lower-case names, since Windows file names (and so its includes) have no case.
set(_posix "unistd\\.h|fcntl\\.h|sys/[^>\"]*|poll\\.h|signal\\.h|dirent\\.h|pwd\\.h|grp\\.h|spawn\\.h|termios\\.h|pty\\.h|utmp\\.h|dlfcn\\.h|pthread\\.h|sched\\.h|semaphore\\.h|netdb\\.h|netinet/[^>\"]*|arpa/[^>\"]*|syslog\\.h|glob\\.h|libgen\\.h|fnmatch\\.h|ftw\\.h|wordexp\\.h|utime\\.h|mqueue\\.h|aio\\.h|langinfo\\.h|iconv\\.h|strings\\.h|paths\\.h|mntent\\.h|ifaddrs\\.h|execinfo\\.h|err\\.h|malloc\\.h|alloca\\.h|features\\.h|ucontext\\.h|linux/[^>\"]*|asm/[^>\"]*")
set(_windows "windows\\.h|windef\\.h|winbase\\.h|winnt\\.h|winuser\\.h|winsock2?\\.h|ws2tcpip\\.h|io\\.h|direct\\.h|process\\.h|conio\\.h|share\\.h|shlobj\\.h|shobjidl\\.h|shellapi\\.h|shlwapi\\.h|knownfolders\\.h|objbase\\.h|ole2\\.h|combaseapi\\.h|wincrypt\\.h|bcrypt\\.h|winioctl\\.h|winternl\\.h|ntdef\\.h|ntstatus\\.h|userenv\\.h|tlhelp32\\.h|psapi\\.h|winhttp\\.h|wininet\\.h|commctrl\\.h|dbghelp\\.h|fileapi\\.h|handleapi\\.h|synchapi\\.h|processthreadsapi\\.h|wrl\\.h|wrl/[^>\"]*")
set(_include "^[ \t]*#[ \t]*include[ \t]*[<\"](${_posix}|${_windows}|platform/[^>\"]*)[>\"]")

set(_found "")
set(_clean_waiting "")
foreach(_layer ${_layers})
  file(GLOB_RECURSE _files RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/${_layer}/*.h ${SOURCE_DIR}/src/${_layer}/*.hpp
       ${SOURCE_DIR}/src/${_layer}/*.cpp ${SOURCE_DIR}/src/${_layer}/*.cc ${SOURCE_DIR}/src/${_layer}/*.in)
  foreach(_file ${_files})
    file(STRINGS ${SOURCE_DIR}/src/${_file} _lines)
    set(_hits "")
    foreach(_line IN LISTS _lines)
      string(TOLOWER "${_line}" _lower)
      if(_lower MATCHES "${_include}")
        list(APPEND _hits "${_line}")
      endif()
    endforeach()
    list(FIND _waiting ${_file} _at)
    if(_hits AND _at EQUAL -1)
      foreach(_hit IN LISTS _hits)
        string(APPEND _found "  src/${_file}: ${_hit}\n")
      endforeach()
    elseif(NOT _hits AND NOT _at EQUAL -1)
      string(APPEND _clean_waiting "  src/${_file}\n")
    endif()
  endforeach()
endforeach()

foreach(_file ${_waiting})
  if(NOT EXISTS ${SOURCE_DIR}/src/${_file})
    string(APPEND _clean_waiting "  src/${_file} (no such file)\n")
  endif()
endforeach()

if(_found)
  message(FATAL_ERROR "Portable sources include system or platform headers; use core's seam "
                      "(core/files.h, core/stream.h, core/os.h, core/os_error.h) instead:\n${_found}")
endif()
if(_clean_waiting)
  message(FATAL_ERROR "These files include no system header any more: take them off the list in "
                      "tests/layering/system_headers.cmake:\n${_clean_waiting}")
endif()
list(LENGTH _waiting _left)
message(STATUS "No system headers in the portable layers but in the ${_left} files still waiting for the seam")
