# Joins the page script's parts into one file, each part's bytes as they are, in the order given:
#   cmake -DOUTPUT=<file> -P join.cmake -- <part>...
# The join is written beside the output and renamed over it, so a failed run leaves no part-written
# file under the output's name.
set(parts)
math(EXPR last "${CMAKE_ARGC} - 1")
set(after_dashes FALSE)
foreach(i RANGE ${last})
  if(after_dashes)
    list(APPEND parts "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_dashes TRUE)
  endif()
endforeach()
if(NOT OUTPUT OR NOT parts)
  message(FATAL_ERROR "usage: cmake -DOUTPUT=<file> -P join.cmake -- <part>...")
endif()

foreach(part ${parts})
  if(NOT EXISTS "${part}")
    message(FATAL_ERROR "${part}: no such part")
  endif()
  # A part without its final line end would run its last line into the next part's first: a closing
  # comment would swallow it.
  file(SIZE "${part}" size)
  set(end "")
  if(size GREATER 0)
    math(EXPR at "${size} - 1")
    file(READ "${part}" end OFFSET ${at} HEX)
  endif()
  if(NOT end STREQUAL "0a")
    message(FATAL_ERROR "${part}: does not end with a line end")
  endif()
endforeach()

set(partial "${OUTPUT}.part")
execute_process(COMMAND "${CMAKE_COMMAND}" -E cat ${parts} OUTPUT_FILE "${partial}" RESULT_VARIABLE failed)
if(failed)
  file(REMOVE "${partial}")
  message(FATAL_ERROR "joining ${OUTPUT} failed: ${failed}")
endif()
file(RENAME "${partial}" "${OUTPUT}")
