# Run by cpack after it has packed (CPACK_POST_BUILD_SCRIPTS). CPack cannot
# write the Built-Using and Static-Built-Using fields, so each .deb it made
# is unpacked with dpkg-deb -R, given them, and packed again with dpkg-deb
# -b. That keeps it reproducible: every file's time is set to
# SOURCE_DATE_EPOCH (set by cmake/cpack_options.cmake), root owns every
# entry, dpkg-deb writes the archive's members in a fixed order with fixed
# modes, and umask 022 (set here, whatever the caller's) gives the unpacked
# files the modes cmake/prepare_package_tree.cmake gave them.
#   Built-Using         the sources whose licence asks for them beside a
#                       static binary (the C library's LGPL), which Debian's
#                       archive then keeps as long as the package;
#   Static-Built-Using  every source linked in, for whoever tracks a
#                       library's security updates.
# Both are found by cmake/package_documents.cmake from what the compiler
# links. A dynamic build (sanitizers) embeds none of it and gets neither.
if(NOT CPACK_GENERATOR STREQUAL "DEB" OR NOT CPACK_SERVER_STATIC_BUILT_USING OR NOT CPACK_SERVER_STATIC_LINK)
  return()
endif()
set(fields "Built-Using: ${CPACK_SERVER_BUILT_USING}\nStatic-Built-Using: ${CPACK_SERVER_STATIC_BUILT_USING}\n")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND sh -c "umask 022 && dpkg-deb -R \"$1\" \"$2\"" sh "${deb}" "${tree}"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${tree}/DEBIAN/control" control)
  if(control MATCHES "\nBuilt-Using:")
    message(FATAL_ERROR "${deb} already has a Built-Using field")
  endif()
  # Before the description, which ends the paragraph by custom.
  string(REPLACE "\nDescription:" "\n${fields}Description:" control "${control}")
  if(NOT control MATCHES "\nStatic-Built-Using:")
    message(FATAL_ERROR "${deb}: no Description field to put the Built-Using fields before")
  endif()
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  file(GLOB_RECURSE files LIST_DIRECTORIES true "${tree}/*")
  execute_process(COMMAND touch --no-dereference --date "@$ENV{SOURCE_DATE_EPOCH}" "${tree}" ${files}
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND sh -c "umask 022 && dpkg-deb --root-owner-group -Zgzip -z9 -b \"$1\" \"$2\"" sh "${tree}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
