# Makes the package's documents at configure time, each from the one place
# its content is written, and installs them beside the README:
#   changelog  Debian's changelog format, from CHANGELOG.md (gzipped for the
#              .deb by cmake/prepare_package_tree.cmake);
#   copyright  Debian's machine-readable copyright format, with LICENSE's text.
# Needs SERVER_PACKAGE_NAME and SERVER_MAINTAINER. Sets SERVER_RELEASE_DATE
# (the top entry's date) for builds that have no commit to take a time from.
set(documents "${PROJECT_BINARY_DIR}/package-documents")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${PROJECT_SOURCE_DIR}/LICENSE")

# Lines of FILE as a list; a ';' in the text is kept as the unit separator
# (ASCII 31) until written.
string(ASCII 31 semicolon_stand_in)
function(server_read_lines file out)
  file(READ "${file}" text)
  string(REPLACE ";" "${semicolon_stand_in}" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(server_debian_date day out)
  execute_process(COMMAND date -u -R -d "${day} 00:00:00"
                  OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${date}" PARENT_SCOPE)
endfunction()

# changelog: "## VERSION (YYYY-MM-DD)" opens an entry, "- " an item, "  " a
# continuation; the text above the first heading is about the file itself.
server_read_lines("${PROJECT_SOURCE_DIR}/CHANGELOG.md" lines)
set(changelog "")
set(version "")
set(entry_date "")
set(top_version "")
macro(server_close_entry)
  if(version)
    string(APPEND changelog "\n -- ${SERVER_MAINTAINER}  ${entry_date}\n")
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([0-9][^ ]*) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
    server_close_entry()
    if(version)
      string(APPEND changelog "\n")
    endif()
    set(version "${CMAKE_MATCH_1}")
    server_debian_date("${CMAKE_MATCH_2}" entry_date)
    if(NOT top_version)
      set(top_version "${version}")
      set(SERVER_RELEASE_DATE "${CMAKE_MATCH_2}")
    endif()
    string(APPEND changelog "${SERVER_PACKAGE_NAME} (${version}) unstable; urgency=medium\n\n")
  elseif(NOT version OR line STREQUAL "")
    # the preamble; blank lines between items
  elseif(line MATCHES "^- (.+)$")
    string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  (.+)$")
    string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
  else()
    message(FATAL_ERROR "CHANGELOG.md: not an item or its continuation under ${version}: ${line}")
  endif()
  string(LENGTH "${line}" length)
  if(version AND length GREATER 76)
    message(FATAL_ERROR "CHANGELOG.md: a line longer than 76 characters: ${line}")
  endif()
endforeach()
server_close_entry()
if(NOT top_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md: the top entry is ${top_version}, the project is ${PROJECT_VERSION}; "
                      "write the changes of ${PROJECT_VERSION} at the top")
endif()
string(REPLACE "${semicolon_stand_in}" ";" changelog "${changelog}")
file(CONFIGURE OUTPUT "${documents}/changelog" CONTENT "${changelog}" @ONLY)

# copyright: one paragraph for all files, with the licence's text indented
# and its blank lines as " .", as the format asks.
server_read_lines("${PROJECT_SOURCE_DIR}/LICENSE" lines)
# The licence paragraph holds the terms alone: from "Permission" on, without
# LICENSE's title and copyright line (the paragraph above says both).
set(licence_text "")
set(in_terms OFF)
foreach(line IN LISTS lines)
  if(line MATCHES "^Permission ")
    set(in_terms ON)
  endif()
  if(NOT in_terms)
    # the title and the copyright line
  elseif(line STREQUAL "")
    string(APPEND licence_text " .\n")
  else()
    string(APPEND licence_text " ${line}\n")
  endif()
endforeach()
string(REPLACE "${semicolon_stand_in}" ";" licence_text "${licence_text}")
file(CONFIGURE OUTPUT "${documents}/copyright" CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${SERVER_PACKAGE_NAME}
Comment: The binary is linked statically with the GNU C Library (LGPL-2.1+)
 and the GNU C++ Library (GPL-3+ with the GCC Runtime Library Exception), as
 Debian's libc6-dev and libstdc++-dev packages ship them; their copyright
 files cover those parts.

Files: *
Copyright: ${SERVER_COPYRIGHT}
License: Expat
${licence_text}" @ONLY)

install(FILES "${documents}/changelog" "${documents}/copyright" DESTINATION ${CMAKE_INSTALL_DOCDIR})
