# Shared build helpers for every subsystem.

function(lv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    $<$<BOOL:${LV_WERROR}>:-Werror>)
endfunction()

# Sources of a folder for this platform: foo_windows.cpp only on Windows, foo_posix.cpp elsewhere.
function(lv_platform_sources out)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${ARGN})
  if(WIN32)
    list(FILTER found EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER found EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# lv_test_suite(name SOURCES ... LIBS ... LABELS unit|integration|program [LOCKS ports] [TIMEOUT s] [SERIAL])
# One GoogleTest executable; each test case becomes a CTest test with the given labels.
# LOCKS names CTest resource locks (tests on the fixed ports 10808/10809 take "ports"). SERIAL: each
# test runs with no other test of the run beside it.
function(lv_test_suite name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS;LOCKS" ${ARGN})
  # As for the sources: *_windows_test.cpp only in the Windows build, *_posix_test.cpp only elsewhere
  # (those need the POSIX host: fork, signals, POSIX sockets, /bin/sh, the POSIX stand-ins, the
  # host's minisign tool). A suite that needs the host as a whole is left out by its folder.
  if(WIN32)
    list(FILTER T_SOURCES EXCLUDE REGEX "_posix_test\\.cpp$")
  else()
    list(FILTER T_SOURCES EXCLUDE REGEX "_windows_test\\.cpp$")
  endif()
  if(NOT T_SOURCES)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  # Every suite may use the test kit (tests/support).
  target_link_libraries(${name} PRIVATE ${T_LIBS} lv_test_support GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE LV_BIN_DIR="${LV_WINDOWS_PATH_PREFIX}${LV_BIN_DIR}"
    LV_SOURCE_DIR="${LV_WINDOWS_PATH_PREFIX}${PROJECT_SOURCE_DIR}" LV_BUILD_DIR="${LV_WINDOWS_PATH_PREFIX}${CMAKE_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-bin)
  lv_warnings(${name})
  set(props LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(T_LOCKS)
    list(APPEND props RESOURCE_LOCK "${T_LOCKS}")
    # RESOURCE_LOCK holds only within one ctest run; a file lock keeps two runs on one machine
    # (two build trees) from fighting over the fixed ports and the shared core folder (a process a
    # test leaves behind does not go on holding it). Listing the tests takes no lock.
    set(emulator sh ${PROJECT_SOURCE_DIR}/cmake/with-ports-lock.sh ${CMAKE_CROSSCOMPILING_EMULATOR})
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  # The sanitizer build runs only the unit tests: lv_unit_tests builds those and what they link.
  if("unit" IN_LIST T_LABELS)
    if(NOT TARGET lv_unit_tests)
      add_custom_target(lv_unit_tests)
    endif()
    add_dependencies(lv_unit_tests ${name})
  endif()
endfunction()

# Every target of this project with what it links, one a line: "<target>\t<LINK_LIBRARIES and
# INTERFACE_LINK_LIBRARIES entries, ;-separated>". Written only when it changes. The layer check reads it.
function(lv_write_link_graph path)
  set(dirs ${PROJECT_SOURCE_DIR})
  set(text "")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      set(links "")
      foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(value ${target} ${property})
        if(value)
          list(APPEND links ${value})
        endif()
      endforeach()
      string(APPEND text "${target}\t${links}\n")
    endforeach()
  endwhile()
  set(old "")
  if(EXISTS ${path})
    file(READ ${path} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${path} "${text}")
  endif()
endfunction()
