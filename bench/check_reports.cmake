# Short runs of a benchmark program with each of the library's report flags, read back: the
# console table followed by the ratio lines; the JSON report asked for on standard output, with the
# ratio lines moved to standard error; and the JSON report written to a file beside the console table.
#   cmake -DPROGRAM=... -DFILTER=... -DOUT=... -P check_reports.cmake

function(expect_json text what)
  string(JSON count ERROR_VARIABLE error LENGTH "${text}" benchmarks)
  if(error)
    message(FATAL_ERROR "${what} is no JSON report: ${error}\n${text}")
  endif()
  if(count LESS 1)
    message(FATAL_ERROR "${what} reports no benchmark:\n${text}")
  endif()
  string(JSON name GET "${text}" benchmarks 0 name)
  if(NOT name MATCHES "${FILTER}")
    message(FATAL_ERROR "${what} reports \"${name}\", which the filter \"${FILTER}\" does not take")
  endif()
endfunction()

function(run_program out err)
  execute_process(COMMAND "${PROGRAM}" "--benchmark_filter=${FILTER}" --benchmark_min_time=0.01 ${ARGN}
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${ARGN} ended with ${code}:\n${output}\n${errors}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
  set(${err} "${errors}" PARENT_SCOPE)
endfunction()

set(ratio_line "ratio program/anchor: [0-9]")

file(REMOVE "${OUT}")
run_program(console console_errors "--benchmark_out=${OUT}" --benchmark_out_format=json)
if(NOT console MATCHES "${ratio_line}")
  message(FATAL_ERROR "no ratio line after the console table:\n${console}")
endif()
file(READ "${OUT}" written)
expect_json("${written}" "the file of --benchmark_out")

run_program(json json_errors --benchmark_format=json)
expect_json("${json}" "standard output with --benchmark_format=json")
if(NOT json_errors MATCHES "${ratio_line}")
  message(FATAL_ERROR "no ratio line on standard error beside the JSON report:\n${json_errors}")
endif()
