# The Windows build (cross-compiled with cmake/mingw-w64.cmake): the dependencies and the test runner.
#
# Header-only libraries are Debian's own headers, seen through a folder of links that holds nothing
# else, so none of the build host's C library headers comes before mingw-w64's.
set(LV_WINDOWS_HEADERS ${CMAKE_BINARY_DIR}/windows-headers)
file(MAKE_DIRECTORY ${LV_WINDOWS_HEADERS})
foreach(entry nlohmann fmt asio asio.hpp httplib.h)
  if(EXISTS /usr/include/${entry} AND NOT EXISTS ${LV_WINDOWS_HEADERS}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${LV_WINDOWS_HEADERS}/${entry} SYMBOLIC)
  endif()
endforeach()
foreach(entry nlohmann fmt asio asio.hpp)
  if(NOT EXISTS ${LV_WINDOWS_HEADERS}/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/setup first")
  endif()
endforeach()
include_directories(SYSTEM ${LV_WINDOWS_HEADERS})

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

# The libraries built by scripts/windows-deps.
if(NOT EXISTS ${LV_WINDOWS_DEPS_PREFIX}/.complete)
  message(FATAL_ERROR "no Windows libraries at ${LV_WINDOWS_DEPS_PREFIX}: run scripts/setup first")
endif()
list(PREPEND CMAKE_PREFIX_PATH ${LV_WINDOWS_DEPS_PREFIX})

# Static libsodium and libidn2: their headers would otherwise declare every function as a DLL import.
add_compile_definitions(SODIUM_STATIC=1 IDN2_STATIC=1 _WIN32_WINNT=0x0A00 WINVER=0x0A00)
# windows.h without winsock.h and the other rarely used headers: in a combined source a file that
# includes windows.h may come before one that includes Asio, which needs winsock2.h first.
add_compile_definitions(WIN32_LEAN_AND_MEAN)

# Test programs run under Wine (scripts/wine-run) in a prefix of their own in the build folder, with
# the stand-ins for the tools Wine lacks put into its system folder.
set(LV_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run --prefix ${LV_WINE_PREFIX}
  --bin ${CMAKE_BINARY_DIR}/bin)
# Wine shows the build host's root as drive Z:, so that is where a test finds the build's folders.
set(LV_WINDOWS_PATH_PREFIX "Z:")

# What the Windows build holds (README: the Windows build).
set(LV_WINDOWS_SUBDIRS engine net updater winsim tests/support)
# The compiled-in configuration, the shell with its Win32 front end, the back end and the program.
list(APPEND LV_WINDOWS_SUBDIRS config shell src)

# The executable icon as a resource (resource 1), for the Windows programs that carry it.
enable_language(RC)
set(LV_ICON_RC ${CMAKE_BINARY_DIR}/icon.rc)
file(WRITE ${LV_ICON_RC} "1 ICON \"${PROJECT_SOURCE_DIR}/config/icons/icon.ico\"\n")
# The program's manifest (asInvoker, per-monitor DPI awareness, common controls 6), and it alone as a
# resource for the test programs of the window, the tray and the view: they run as the program does.
# Without it Windows runs them unaware of the display's scale, and one that calls what only common
# controls 6 has (LoadIconMetric) does not start at all.
set(LV_MANIFEST ${CMAKE_BINARY_DIR}/lumenvault-vpn.manifest)
configure_file(${PROJECT_SOURCE_DIR}/config/windows/lumenvault-vpn.manifest.in ${LV_MANIFEST} @ONLY)
set(LV_MANIFEST_RC ${CMAKE_BINARY_DIR}/manifest.rc)
file(WRITE ${LV_MANIFEST_RC} "1 24 \"${LV_MANIFEST}\"\n")
