# CPACK_PROJECT_CONFIG_FILE: read by cpack before each generator runs.
# Packages carry one time, SOURCE_DATE_EPOCH: as given in the environment,
# or else the time of the commit the source folder is at, or else (a source
# folder outside git) the date of the top changelog entry. cpack's own
# archive headers and prepare_package_tree.cmake's file times both use it.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_SERVER_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed OR NOT epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND date -u -d "${CPACK_SERVER_RELEASE_DATE} 00:00:00" +%s
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
