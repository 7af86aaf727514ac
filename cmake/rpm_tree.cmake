# Run by cpack on each staged tree after cmake/prepare_package_tree.cmake
# (CPACK_PRE_BUILD_SCRIPTS). For the .rpm only:
# - the licence texts, which the archive keeps at its top (put there by
#   prepare_package_tree.cmake), go where RPM systems keep them,
#   /usr/share/licenses/<package>/, each one marked %license;
# - the manual pages are gzipped (-9, and -n for no name or time stamp), as
#   those systems ship them. rpmbuild's own post-install steps, which would
#   do it, are off (cmake/rpm.cmake): they run the build machine's strip on
#   any architecture's binary.
if(NOT CPACK_GENERATOR STREQUAL "RPM")
  return()
endif()
set(tree "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(licenses "${CPACK_PACKAGING_INSTALL_PREFIX}/share/licenses/${CPACK_PACKAGE_NAME}")
file(GLOB tops LIST_DIRECTORIES false "${tree}/*")
if(NOT tops)
  message(FATAL_ERROR "no licence text at the top of ${tree}")
endif()
file(MAKE_DIRECTORY "${tree}${licenses}")
# cpack reads the file list after this script, so the list can name what
# this script moved.
set(CPACK_RPM_USER_FILELIST "")
foreach(path IN LISTS tops)
  get_filename_component(name "${path}" NAME)
  file(RENAME "${path}" "${tree}${licenses}/${name}")
  list(APPEND CPACK_RPM_USER_FILELIST "%license ${licenses}/${name}")
endforeach()

file(GLOB_RECURSE pages "${tree}/*/share/man/man*/*.[1-9]")
if(NOT pages)
  message(FATAL_ERROR "no manual page to compress under ${tree}")
endif()
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9n "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The moved and new files and folders: the same modes and times that
# prepare_package_tree.cmake gives the rest of the tree.
file(GLOB_RECURSE files LIST_DIRECTORIES true "${tree}${licenses}" "${tree}${licenses}/*" "${tree}/*/share/man/*")
include("${CMAKE_CURRENT_LIST_DIR}/fixed_modes_and_times.cmake")
server_fix_modes_and_times(${files} "${tree}${licenses}/..")
