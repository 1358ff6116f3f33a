# Build-step programs of a cross build, made for the build host with the host's own compiler.
#
# lv_host_tool(name SOURCE file.cpp [PKG pkg-config-module...])
# Compiles the one source into ${CMAKE_CURRENT_BINARY_DIR}/host/<name> and sets <name>_PATH in the
# caller's scope, for use as a custom command's COMMAND and DEPENDS: the tool is rebuilt when its
# source or a header it includes changes.
function(lv_host_tool name)
  cmake_parse_arguments(H "" "SOURCE" "PKG" ${ARGN})
  find_program(LV_HOST_CXX NAMES c++ g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  set(flags)
  if(H_PKG)
    # The toolchain file points pkg-config at the Windows libraries; the host's own are asked for here.
    execute_process(COMMAND env -u PKG_CONFIG_LIBDIR -u PKG_CONFIG_PATH -u PKG_CONFIG_SYSROOT_DIR
                            pkg-config --cflags --libs ${H_PKG}
      OUTPUT_VARIABLE pkg_flags RESULT_VARIABLE pkg_result ERROR_VARIABLE pkg_error
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT pkg_result EQUAL 0)
      message(FATAL_ERROR "the host's ${H_PKG} is missing (run scripts/setup first): ${pkg_error}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${pkg_flags}")
  endif()
  set(werror)
  if(LV_WERROR)
    set(werror -Werror)
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/host)
  set(out ${dir}/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${LV_HOST_CXX} -std=c++23 -O2 -Wall -Wextra -Wpedantic ${werror} -MD -MF ${out}.d
            -o ${out} ${H_SOURCE} ${flags}
    DEPENDS ${H_SOURCE}
    DEPFILE ${out}.d
    COMMENT "Building the host tool ${name}"
    VERBATIM)
  set(${name}_PATH ${out} PARENT_SCOPE)
endfunction()
