# Reads architectures.tsv, the project's one table of architectures (its
# comment says what each column is). server_architecture(DEB) sets
# SERVER_ARCH_<COLUMN> in the caller's scope for the row whose Debian name is
# DEB, and fails the configuration for a name the table lacks;
# server_architectures(VAR) sets VAR to every Debian name, in order. Safe to
# include from a toolchain file, before project().
include_guard(GLOBAL)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/../architectures.tsv")

# The table's path from the functions' own file, whichever folder calls them
# (a variable set here would be seen only in the first includer's scope).
macro(server_architectures_rows)
  set(server_architectures_table "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../architectures.tsv")
  if(NOT EXISTS "${server_architectures_table}")
    message(FATAL_ERROR "no architectures table at ${server_architectures_table}")
  endif()
  file(STRINGS "${server_architectures_table}" server_architectures_lines REGEX "^[^#]")
  list(POP_FRONT server_architectures_lines server_architectures_header)
  string(REPLACE "\t" ";" server_architectures_columns "${server_architectures_header}")
endmacro()

function(server_architecture deb)
  server_architectures_rows()
  foreach(line IN LISTS server_architectures_lines)
    string(REPLACE "\t" ";" fields "${line}")
    list(GET fields 0 name)
    if(name STREQUAL deb)
      foreach(column IN LISTS server_architectures_columns)
        list(POP_FRONT fields value)
        string(TOUPPER "${column}" column)
        set(SERVER_ARCH_${column} "${value}" PARENT_SCOPE)
      endforeach()
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no architecture '${deb}' in ${server_architectures_table}")
endfunction()

function(server_architectures var)
  server_architectures_rows()
  set(names "")
  foreach(line IN LISTS server_architectures_lines)
    string(REPLACE "\t" ";" fields "${line}")
    list(GET fields 0 name)
    list(APPEND names "${name}")
  endforeach()
  set(${var} "${names}" PARENT_SCOPE)
endfunction()
