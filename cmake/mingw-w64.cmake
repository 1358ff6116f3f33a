# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads: std::thread and std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LV_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${LV_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${LV_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# The libraries built by scripts/windows-deps (LV_WINDOWS_DEPS_PREFIX, else the cache's current
# prefix) and Debian's mingw-w64 packages; never the build host's own.
if(NOT LV_WINDOWS_DEPS_PREFIX)
  if(DEFINED ENV{LV_WINDOWS_DEPS_PREFIX})
    set(LV_WINDOWS_DEPS_PREFIX $ENV{LV_WINDOWS_DEPS_PREFIX})
  elseif(DEFINED ENV{LV_WINDOWS_DEPS})
    set(LV_WINDOWS_DEPS_PREFIX $ENV{LV_WINDOWS_DEPS}/current)
  else()
    set(LV_WINDOWS_DEPS_PREFIX $ENV{HOME}/.cache/lumenvault/windows-deps/current)
  endif()
endif()
set(LV_WINDOWS_DEPS_PREFIX ${LV_WINDOWS_DEPS_PREFIX} CACHE PATH "Prefix of the Windows libraries")
# The WebView2 SDK restored by scripts/webview2-sdk (headers in build/native/include); without it the
# web view adapter is left out.
if(NOT LV_WEBVIEW2_SDK)
  if(DEFINED ENV{LV_WINDOWS_DEPS})
    set(LV_WEBVIEW2_SDK $ENV{LV_WINDOWS_DEPS}/webview2-sdk)
  else()
    set(LV_WEBVIEW2_SDK $ENV{HOME}/.cache/lumenvault/windows-deps/webview2-sdk)
  endif()
endif()
set(LV_WEBVIEW2_SDK ${LV_WEBVIEW2_SDK} CACHE PATH "The WebView2 SDK package folder")
set(CMAKE_FIND_ROOT_PATH ${LV_WINDOWS_DEPS_PREFIX} /usr/${LV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${LV_WINDOWS_DEPS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(ENV{PKG_CONFIG_PATH} "")

# One executable with no DLLs of the compiler beside it. GCC 12's C++23 headers define
# std::type_info::operator== inline while the static libstdc++ still exports it (GCC bug 110572): the
# two are the same function, and the linker is told to take one.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--allow-multiple-definition")
