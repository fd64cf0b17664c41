# The host fails the malloc of the result block: the process must stop with
# the message on standard error and never reach the code after the call.
execute_process(COMMAND ${HOST} ${LIBRARY} RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(status EQUAL 0)
  message(FATAL_ERROR "the process went on after the failed malloc: ${output}")
endif()
if(NOT errors MATCHES "runtime: C malloc failed")
  message(FATAL_ERROR "no malloc message on standard error: ${errors}")
endif()
if(output MATCHES "returned")
  message(FATAL_ERROR "the call returned: ${output}")
endif()
