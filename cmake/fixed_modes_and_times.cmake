# server_fix_modes_and_times(PATH...): the one rule for what a package holds,
# shared by the staged-tree scripts: folders and bin/ files 0755, every other
# file 0644, whatever the umask; and every path dated SOURCE_DATE_EPOCH when
# it is set, so the same source packs to the same bytes.
function(server_fix_modes_and_times)
  foreach(path IN LISTS ARGN)
    if(IS_DIRECTORY "${path}" OR path MATCHES "/bin/[^/]+$")
      file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                       WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND touch --no-dereference --date "@$ENV{SOURCE_DATE_EPOCH}" ${ARGN}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endfunction()
