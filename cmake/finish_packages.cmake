# Run by cpack after it has packed (CPACK_POST_BUILD_SCRIPTS), once per
# generator. Whatever CPack takes from the build folder's file system is
# taken out again here, so that the same source packs to the same bytes on
# ext4, tmpfs or any other: the order in which a folder lists its entries
# (hash order on ext4, newest first on tmpfs) and the size a folder reports.
#
# The .tar.gz: CPack writes the members in the order it found them in the
# staged tree. It is packed again with GNU tar, members in byte order of
# their names (the same member list, owners, modes and times), and gzip -9n.
#
# The .deb: unpacked with dpkg-deb -R, given what CPack cannot write, and
# packed again with dpkg-deb -b:
#   Installed-Size      counted as dpkg-gencontrol counts it, each regular
#                       file's size in KiB rounded up and 1 for any other
#                       entry, not CPack's sum of the entries' sizes, which
#                       counts 4 KiB for a folder on ext4 and a few bytes
#                       on tmpfs;
#   Built-Using         the sources whose licence asks for them beside a
#                       static binary (the C library's LGPL), which Debian's
#                       archive then keeps as long as the package;
#   Static-Built-Using  every source linked in, for whoever tracks a
#                       library's security updates.
# Both Built-Using fields are found by cmake/package_documents.cmake from
# what the compiler links; a dynamic build (sanitizers) embeds none of it and
# gets neither. Every file's time is set to SOURCE_DATE_EPOCH (set by
# cmake/cpack_options.cmake), root owns every entry, dpkg-deb writes the
# archive's members in byte order of their names with fixed modes, and umask
# 022 (set here, whatever the caller's) gives the unpacked files the modes
# cmake/prepare_package_tree.cmake gave them.
if(CPACK_GENERATOR STREQUAL "TGZ")
  foreach(archive IN LISTS CPACK_PACKAGE_FILES)
    if(NOT archive MATCHES "\\.tar\\.gz$")
      continue()
    endif()
    set(tree "${archive}.tree")
    file(REMOVE_RECURSE "${tree}")
    file(MAKE_DIRECTORY "${tree}")
    execute_process(COMMAND tar -tzf "${archive}" OUTPUT_VARIABLE members COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE "\n$" "" members "${members}")
    string(REPLACE "\n" ";" members "${members}")
    list(SORT members COMPARE STRING)
    string(REPLACE ";" "\n" members "${members}")
    file(WRITE "${archive}.members" "${members}\n")
    # -p keeps the modes whatever the umask; tar sets the folders' times
    # after their contents are written.
    execute_process(COMMAND tar -xpzf "${archive}" -C "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(
      COMMAND sh -c "LC_ALL=C tar -C \"$1\" --format=ustar --owner=root:0 --group=root:0 --numeric-owner --no-recursion --verbatim-files-from -T \"$2\" -cf - | gzip -9n >\"$3\""
              sh "${tree}" "${archive}.members" "${archive}"
      COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}" "${archive}.members")
  endforeach()
  return()
endif()
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(built_using "")
if(CPACK_SERVER_STATIC_BUILT_USING AND CPACK_SERVER_STATIC_LINK)
  set(built_using "Built-Using: ${CPACK_SERVER_BUILT_USING}\nStatic-Built-Using: ${CPACK_SERVER_STATIC_BUILT_USING}\n")
endif()
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND sh -c "umask 022 && dpkg-deb -R \"$1\" \"$2\"" sh "${deb}" "${tree}"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${tree}/DEBIAN/control" control)
  if(built_using)
    if(control MATCHES "\nBuilt-Using:")
      message(FATAL_ERROR "${deb} already has a Built-Using field")
    endif()
    # Before the description, which ends the paragraph by custom.
    string(REPLACE "\nDescription:" "\n${built_using}Description:" control "${control}")
    if(NOT control MATCHES "\nStatic-Built-Using:")
      message(FATAL_ERROR "${deb}: no Description field to put the Built-Using fields before")
    endif()
  endif()
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
  list(FILTER entries EXCLUDE REGEX "^${tree}/DEBIAN(/|$)")
  set(installed_size 1)  # the top folder
  foreach(entry IN LISTS entries)
    if(IS_SYMLINK "${entry}" OR IS_DIRECTORY "${entry}")
      math(EXPR installed_size "${installed_size} + 1")
    else()
      file(SIZE "${entry}" size)
      math(EXPR installed_size "${installed_size} + (${size} + 1023) / 1024")
    endif()
  endforeach()
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${installed_size}\n" control "${control}")
  if(NOT control MATCHES "\nInstalled-Size: ${installed_size}\n")
    message(FATAL_ERROR "${deb}: no Installed-Size field to count again")
  endif()
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  file(GLOB_RECURSE files LIST_DIRECTORIES true "${tree}/*")
  execute_process(COMMAND touch --no-dereference --date "@$ENV{SOURCE_DATE_EPOCH}" "${tree}" ${files}
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND sh -c "umask 022 && dpkg-deb --root-owner-group -Zgzip -z9 -b \"$1\" \"$2\"" sh "${tree}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
