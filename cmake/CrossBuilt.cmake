# The install of a library that one of the project's scripts cross-builds
# once for win32 (the script prints the install's prefix on stdout), or the
# install that the cache variable `prefix_variable` names instead; kept in
# the cache as `prefix_variable`_IN_USE.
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
  # Where scripts/package-win32.sh finds the licences and source it ships.
  set(${prefix_variable}_IN_USE ${prefix} CACHE INTERNAL "The install of ${what} this build uses")
  set(${out} ${prefix} PARENT_SCOPE)
endfunction()

# A target, built by default, that copies `files` into bin/, the folder of
# qelenc.exe and the modules.
function(qelenc_copy_beside_host target what)
  add_custom_target(${target} ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/bin
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ARGN} ${PROJECT_BINARY_DIR}/bin/
    COMMENT "${what} beside qelenc.exe")
endfunction()
