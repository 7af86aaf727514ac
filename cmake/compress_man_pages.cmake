# Run by cpack on each staged tree before it is packed: for the .deb, gzips
# the manual pages as Debian policy asks (-9, and -n for no name or time
# stamp, so the same page gives the same bytes).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man*/*.[1-9]")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9n "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
if(NOT pages)
  message(FATAL_ERROR "no manual page to compress under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
