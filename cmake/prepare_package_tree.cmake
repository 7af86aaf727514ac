# Run by cpack on each staged tree before it is packed (CPACK_PRE_BUILD_SCRIPTS).
# For every package: drops the .comment section (compiler version strings,
# of no use at run time) from the binaries, and gives every file and folder
# the mode it must have and the time SOURCE_DATE_EPOCH, so the same source
# packs to the same bytes whatever the umask, checkout time or build time.
# For the .deb: gzips the manual pages and the changelog as Debian policy
# asks (-9, and -n for no name or time stamp), and adds the lintian
# overrides where the build made some. For the archive and the .rpm: puts
# LICENSE at its top, beside bin/ and share/, where someone who unpacks it looks first, and
# beside it THIRD-PARTY and the texts of the linked libraries' licences (the
# .deb says the same in its copyright file, which Debian wants alone, with
# the GPL and LGPL referred to in /usr/share/common-licenses; the .rpm's
# rpm_tree.cmake then moves them all to /usr/share/licenses as %license).
set(tree "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")

file(GLOB_RECURSE binaries "${tree}/*")
list(FILTER binaries INCLUDE REGEX "/bin/[^/]+$")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND "${CPACK_SERVER_OBJCOPY}" --remove-section=.comment "${binary}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
if(NOT binaries)
  message(FATAL_ERROR "no binary under ${tree}")
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
  file(GLOB_RECURSE pages "${tree}/*/share/man/man*/*.[1-9]")
  file(GLOB_RECURSE changelogs "${tree}/*/share/doc/*/changelog")
  if(NOT pages OR NOT changelogs)
    message(FATAL_ERROR "no manual page or no changelog to compress under ${tree}")
  endif()
  foreach(file IN LISTS pages changelogs)
    execute_process(COMMAND gzip -9n "${file}" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  if(CPACK_SERVER_LINTIAN_OVERRIDES)
    file(GLOB docs LIST_DIRECTORIES true "${tree}/*/share/doc")
    get_filename_component(share "${docs}" DIRECTORY)
    file(COPY "${CPACK_SERVER_LINTIAN_OVERRIDES}" DESTINATION "${share}/lintian/overrides")
  endif()
else()
  file(COPY "${CPACK_SERVER_SOURCE_DIR}/LICENSE" DESTINATION "${tree}")
  foreach(document IN ITEMS THIRD-PARTY LGPL-2.1 GPL-3 GCC-exception-3.1)
    file(COPY "${CPACK_SERVER_DOCUMENTS}/${document}" DESTINATION "${tree}")
  endforeach()
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES true "${tree}/*")
include("${CMAKE_CURRENT_LIST_DIR}/fixed_modes_and_times.cmake")
server_fix_modes_and_times("${tree}" ${files})
