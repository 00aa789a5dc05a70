# The install of a library that one of the project's scripts cross-builds
# once for win32 (the script prints the install's prefix on stdout), or the
# install that the cache variable `prefix_variable` names instead.
function(qelenc_cross_built what script prefix_variable out)
  if("${${prefix_variable}}" STREQUAL "")
    execute_process(
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/${script}
      OUTPUT_VARIABLE prefix
      OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "the cross build of ${what} failed (scripts/${script})")
    endif()
  else()
    set(prefix ${${prefix_variable}})
  endif()
  message(STATUS "${what} for win32: ${prefix}")
  set(${out} ${prefix} PARENT_SCOPE)
endfunction()
