# Makes the package's documents at configure time, each from the one place
# its content is written, and installs them beside the README:
#   changelog  Debian's changelog format, from CHANGELOG.md (gzipped for the
#              .deb by cmake/prepare_package_tree.cmake);
#   copyright  Debian's machine-readable copyright format: LICENSE's text, and
#              the libraries linked into the binary with their licences.
# Beside them, for the .tar.gz only (cmake/prepare_package_tree.cmake puts
# them at its top, next to LICENSE): THIRD-PARTY, which names each linked
# library, its Debian package and where its source is kept, and the texts of
# their licences, copied from this machine (LGPL-2.1, GPL-3, and the GCC
# Runtime Library Exception from the GCC package's copyright file). And
# linked-components, one tab-separated line per linked library and one for
# the compiler, which tools/sbom turns into the release's SBOM.
# The libraries are found from what the compiler links, not named per
# architecture: each file's Debian package, then its source package.
# Needs SERVER_PACKAGE_NAME and SERVER_MAINTAINER. Sets SERVER_RELEASE_DATE
# (the top entry's date) for builds that have no commit to take a time from,
# SERVER_RPM_CHANGELOG (the same entries in RPM's %changelog form, its
# release left as @CPACK_RPM_PACKAGE_RELEASE@ for cmake/rpm.cmake), and
# CPACK_SERVER_DOCUMENTS, CPACK_SERVER_BUILT_USING and
# CPACK_SERVER_STATIC_BUILT_USING for cmake/finish_packages.cmake.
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

# The day in date's FORMAT, with English names whatever the caller's locale:
# rpmbuild reads no other, and drops the whole %changelog at a date it
# cannot read.
function(server_date day format out)
  execute_process(COMMAND env LC_ALL=C date -u -d "${day} 00:00:00" "${format}"
                  OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${date}" PARENT_SCOPE)
endfunction()

# changelog: "## VERSION (YYYY-MM-DD)" opens an entry, "- " an item, "  " a
# continuation; the text above the first heading is about the file itself.
# CHANGELOG.md is read here only: Debian's changelog and RPM's %changelog
# (newest first, as CHANGELOG.md has them, each headed "* Www Mmm DD YYYY
# packager - version-release") are made in the one pass.
server_read_lines("${PROJECT_SOURCE_DIR}/CHANGELOG.md" lines)
set(changelog "")
set(SERVER_RPM_CHANGELOG "")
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
    if(version)
      string(APPEND SERVER_RPM_CHANGELOG "\n")
    endif()
    set(version "${CMAKE_MATCH_1}")
    server_date("${CMAKE_MATCH_2}" -R entry_date)
    server_date("${CMAKE_MATCH_2}" "+%a %b %d %Y" rpm_date)
    if(NOT rpm_date MATCHES "^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9][0-9] [0-9][0-9][0-9][0-9]$")
      message(FATAL_ERROR "CHANGELOG.md: ${line}: date gave '${rpm_date}', not a date rpmbuild reads")
    endif()
    string(APPEND SERVER_RPM_CHANGELOG "* ${rpm_date} ${SERVER_MAINTAINER} - ${version}-@CPACK_RPM_PACKAGE_RELEASE@\n")
    if(NOT top_version)
      set(top_version "${version}")
      set(SERVER_RELEASE_DATE "${CMAKE_MATCH_2}")
    endif()
    string(APPEND changelog "${SERVER_PACKAGE_NAME} (${version}) unstable; urgency=medium\n\n")
  elseif(NOT version OR line STREQUAL "")
    # the preamble; blank lines between items
  elseif(line MATCHES "^- (.+)$")
    string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
    string(APPEND SERVER_RPM_CHANGELOG "- ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  (.+)$")
    string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
    string(APPEND SERVER_RPM_CHANGELOG "  ${CMAKE_MATCH_1}\n")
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
string(REPLACE "${semicolon_stand_in}" ";" SERVER_RPM_CHANGELOG "${SERVER_RPM_CHANGELOG}")
file(CONFIGURE OUTPUT "${documents}/changelog" CONTENT "${changelog}" @ONLY)

# What the link puts into the binary, by the file the compiler takes it from:
# FILE;TITLE;DEP-5 LICENCE;SPDX LICENCE;SOURCE NEEDED. The last says whether
# the licence asks for the library's source to go with a static binary: the
# LGPL does; the GCC Runtime Library Exception lifts that for GCC's runtime.
set(linked_libraries
  "libc.a|GNU C Library|LGPL-2.1+|LGPL-2.1-or-later|yes"
  "libstdc++.a|GNU C++ Library (libstdc++)|GPL-3+ with GCC-exception-3.1 exception|GPL-3.0-or-later WITH GCC-exception-3.1|no"
  "libgcc.a|GCC low-level runtime library (libgcc)|GPL-3+ with GCC-exception-3.1 exception|GPL-3.0-or-later WITH GCC-exception-3.1|no"
  "libgcc_eh.a|GCC exception-handling runtime (libgcc_eh)|GPL-3+ with GCC-exception-3.1 exception|GPL-3.0-or-later WITH GCC-exception-3.1|no")

# server_debian_origin(FILE OUT): OUT becomes "PACKAGE|VERSION|SOURCE|SOURCE
# VERSION" for the Debian package that installed FILE, or "" when dpkg knows
# no such file. A cross toolchain's package (libc6-dev-arm64-cross, say) comes
# from a source of its own that repackages another source's build; its
# Built-Using names that one, with the version the package's own repeats
# before "cross": that is the source the code was built from.
#
# A file under a C library tools/unpack-libc unpacked (SERVER_UNPACKED_LIBC_ROOT,
# cmake/toolchains/debian-cross.cmake) was installed by no package: its
# root's record, `unpacked`, names each package unpacked there with its
# source, and unpacked.files/PACKAGE the files it holds.
function(server_unpacked_origin real out)
  set(${out} "" PARENT_SCOPE)
  if(NOT SERVER_UNPACKED_LIBC_ROOT OR NOT real MATCHES "^${SERVER_UNPACKED_LIBC_ROOT}/([a-z0-9]+)(/.+)$")
    return()
  endif()
  set(root "${SERVER_UNPACKED_LIBC_ROOT}/${CMAKE_MATCH_1}")
  set(path "${CMAKE_MATCH_2}")
  if(NOT EXISTS "${root}/unpacked")
    return()
  endif()
  file(STRINGS "${root}/unpacked" records)
  foreach(record IN LISTS records)
    string(REPLACE "\t" ";" fields "${record}")
    list(LENGTH fields count)
    list(GET fields 0 package)
    if(NOT count EQUAL 4 OR NOT package MATCHES "^[a-z0-9][a-z0-9.+-]+:[a-z0-9]+$")
      message(FATAL_ERROR "${root}/unpacked: not PACKAGE:ARCH, VERSION, SOURCE, SOURCE VERSION: ${record}")
    endif()
    if(NOT EXISTS "${root}/unpacked.files/${package}")
      message(FATAL_ERROR "${root}: no list of ${package}'s files: unpack it again (tools/unpack-libc)")
    endif()
    file(STRINGS "${root}/unpacked.files/${package}" files)
    if(path IN_LIST files)
      list(JOIN fields "|" origin)
      set(${out} "${origin}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

function(server_debian_origin file out)
  set(${out} "" PARENT_SCOPE)
  file(REAL_PATH "${file}" real)
  server_unpacked_origin("${real}" origin)
  if(origin)
    set(${out} "${origin}" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND dpkg-query -S "${real}" OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    return()
  endif()
  # "libc6-dev:amd64: /usr/lib/x86_64-linux-gnu/libc.a": the first package named.
  string(REGEX REPLACE "[:,]? .*" "" package "${owner}")
  execute_process(COMMAND dpkg-query -W -f [=[${Version}|${source:Package}|${source:Version}|${Built-Using}]=] "${package}"
                  OUTPUT_VARIABLE fields RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    return()
  endif()
  string(REPLACE "|" ";" fields "${fields}")
  list(GET fields 0 version)
  list(GET fields 1 source)
  list(GET fields 2 source_version)
  list(GET fields 3 built_using)
  string(REGEX REPLACE "cross[0-9]*$" "" upstream "${version}")
  string(REPLACE ", " ";" built_using "${built_using}")
  foreach(entry IN LISTS built_using)
    if(entry MATCHES "^([^ ]+) \\(= (.+)\\)$" AND CMAKE_MATCH_2 STREQUAL upstream AND NOT upstream STREQUAL version)
      set(source "${CMAKE_MATCH_1}")
      set(source_version "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(${out} "${package}|${version}|${source}|${source_version}" PARENT_SCOPE)
endfunction()

# Where Debian keeps a source package: its pool folder (the versions
# current in the release and its security updates) and the snapshot
# archive (every version ever published, kept for good).
function(server_source_places source version out)
  string(REGEX MATCH "^(lib.|.)" initial "${source}")
  string(REPLACE "%" "%25" escaped "${version}")
  string(REPLACE "+" "%2B" escaped "${escaped}")
  string(REPLACE ":" "%3A" escaped "${escaped}")
  set(${out} "https://snapshot.debian.org/package/${source}/${escaped}/"
             "https://deb.debian.org/debian/pool/main/${initial}/${source}/"
             "https://deb.debian.org/debian-security/pool/updates/main/${initial}/${source}/" PARENT_SCOPE)
endfunction()

set(components "")          # linked-components, for tools/sbom
set(third_party "")         # THIRD-PARTY's entries
set(copyright_holders "")   # the binary's Copyright: lines
set(copyright_parts "")     # the binary's Comment:, one part a line
set(licences "")            # DEP-5 names of the licences the binary is under
set(built_using "")         # sources whose licence asks for them
set(static_built_using "")  # every source linked in
set(SERVER_THIRD_PARTY_COMPLETE ON)
set(runtime_copyright "")
separate_arguments(link_flags UNIX_COMMAND "${CMAKE_EXE_LINKER_FLAGS}")
foreach(entry IN LISTS linked_libraries)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 library)
  list(GET entry 1 title)
  list(GET entry 2 dep5_licence)
  list(GET entry 3 spdx_licence)
  list(GET entry 4 source_needed)
  # With the link's own flags: a cross toolchain's -B/-L (cmake/toolchains)
  # point it at the target's multiarch C library, not the compiler's own.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_ARG1} ${link_flags} -print-file-name=${library}
                  OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE)
  cmake_path(NORMAL_PATH file)
  server_debian_origin("${file}" origin)
  if(NOT origin)
    message(WARNING "${library} (${file}) belongs to no Debian package: THIRD-PARTY and the SBOM will say so")
    set(SERVER_THIRD_PARTY_COMPLETE OFF)
    set(origin "unknown|unknown|unknown|unknown")
  endif()
  string(REPLACE "|" ";" fields "${origin}")
  list(GET fields 0 package)
  list(GET fields 1 version)
  list(GET fields 2 source)
  list(GET fields 3 source_version)
  string(APPEND components "library\t${library}\t${file}\t${title}\t${spdx_licence}\t${package}\t${version}\t${source}\t${source_version}\n")
  server_source_places("${source}" "${source_version}" places)
  list(JOIN places "\n             " places)
  string(APPEND third_party "
${title}
  linked:    ${file}
  package:   ${package} ${version}
  source:    ${source} ${source_version}   (apt-get source ${source}=${source_version})
  licence:   ${dep5_licence}
  source at: ${places}
")
  list(APPEND licences "${dep5_licence}")
  list(APPEND copyright_parts "${title}: ${file} from ${package} ${version}, source package ${source} ${source_version}")
  list(APPEND static_built_using "${source} (= ${source_version})")
  if(source_needed)
    list(APPEND built_using "${source} (= ${source_version})")
  endif()
  if(library STREQUAL "libstdc++.a")
    string(REGEX REPLACE ":.*" "" runtime_package "${package}")
    set(runtime_copyright "/usr/share/doc/${runtime_package}/copyright")
  endif()
endforeach()
# The compiler, for the SBOM's record of what built the binary.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpfullversion OUTPUT_VARIABLE compiler_version
                OUTPUT_STRIP_TRAILING_WHITESPACE)
server_debian_origin("${CMAKE_CXX_COMPILER}" origin)
if(NOT origin)
  set(origin "unknown|unknown|unknown|unknown")
endif()
string(REPLACE "|" ";" fields "${origin}")
list(JOIN fields "\t" fields)
string(APPEND components "compiler\t${CMAKE_CXX_COMPILER_ID} ${compiler_version}\t${CMAKE_CXX_COMPILER}\t${CMAKE_CXX_COMPILER_ID} C++ compiler\t\t${fields}\n")
file(CONFIGURE OUTPUT "${documents}/linked-components" CONTENT "${components}" @ONLY)
list(REMOVE_DUPLICATES licences)
list(REMOVE_DUPLICATES built_using)
list(REMOVE_DUPLICATES static_built_using)
list(JOIN built_using ", " CPACK_SERVER_BUILT_USING)
list(JOIN static_built_using ", " CPACK_SERVER_STATIC_BUILT_USING)
set(CPACK_SERVER_DOCUMENTS "${documents}")

file(CONFIGURE OUTPUT "${documents}/THIRD-PARTY" CONTENT
"Third-party code in bin/server

bin/server is linked statically with the libraries below, as Debian packages
them for the architecture it runs on, and so carries their code. Each is
under the licence named; the full texts are beside this file (LGPL-2.1,
GPL-3, GCC-exception-3.1), and LICENSE is the licence of the rest.

Their source code, exactly the version linked, is kept by Debian: each
version ever published at snapshot.debian.org (for good), the current ones
in the pool folders of deb.debian.org (a security update's first in
debian-security), or fetched with `apt-get source SOURCE=VERSION`. Our own
source, to relink against a changed library, is the project's repository.
${third_party}" @ONLY)

# The licence texts, copied from this machine: the GPL and the LGPL from
# Debian's common licences, the exception (which Debian has no copy of of its
# own) from the copyright file of the package that gave us libstdc++.
foreach(text IN ITEMS LGPL-2.1 GPL-3)
  configure_file("/usr/share/common-licenses/${text}" "${documents}/${text}" COPYONLY)
endforeach()
set(exception "")
if(EXISTS "${runtime_copyright}")
  file(READ "${runtime_copyright}" exception)
  string(REGEX MATCH "GCC RUNTIME LIBRARY EXCEPTION\n.*requirements of the license of GCC\\.\n" exception "${exception}")
endif()
if(NOT exception)
  message(WARNING "no GCC Runtime Library Exception in '${runtime_copyright}'")
  set(SERVER_THIRD_PARTY_COMPLETE OFF)
endif()
file(CONFIGURE OUTPUT "${documents}/GCC-exception-3.1" CONTENT "${exception}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${runtime_copyright}")

# copyright, in Debian's machine-readable format: our files under the
# Expat (MIT) licence; the binary under it and those of what it links, whose
# texts Debian's policy wants referred to in /usr/share/common-licenses
# rather than copied, but for the exception, which is not there. A stand-alone
# paragraph per licence, each text indented and its blank lines as " .".
function(server_indent text out)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${out} " ${text}\n" PARENT_SCOPE)
endfunction()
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
server_indent("${exception}" exception_text)
list(JOIN licences " and " binary_licences)
list(JOIN copyright_parts ";\n " binary_parts)
set(licence_paragraphs "")
if("LGPL-2.1+" IN_LIST licences)
  string(APPEND licence_paragraphs "
License: LGPL-2.1+
 This library is free software; you can redistribute it and/or modify it
 under the terms of the GNU Lesser General Public License as published by
 the Free Software Foundation; either version 2.1 of the License, or (at
 your option) any later version.
 .
 On Debian systems, the complete text of the GNU Lesser General Public
 License version 2.1 can be found in /usr/share/common-licenses/LGPL-2.1.
")
endif()
if("GPL-3+ with GCC-exception-3.1 exception" IN_LIST licences)
  string(APPEND licence_paragraphs "
License: GPL-3+ with GCC-exception-3.1 exception
 This library is free software; you can redistribute it and/or modify it
 under the terms of the GNU General Public License as published by the Free
 Software Foundation; either version 3, or (at your option) any later
 version, with the GCC Runtime Library Exception, version 3.1, below.
 .
 On Debian systems, the complete text of the GNU General Public License
 version 3 can be found in /usr/share/common-licenses/GPL-3.
 .
${exception_text}")
endif()
file(CONFIGURE OUTPUT "${documents}/copyright" CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${SERVER_PACKAGE_NAME}

Files: *
Copyright: ${SERVER_COPYRIGHT}
License: Expat

Files: usr/bin/server
Copyright: ${SERVER_COPYRIGHT}
 Free Software Foundation, Inc. and others (the linked libraries below)
License: Expat and ${binary_licences}
Comment: usr/bin/server is linked statically with
 ${binary_parts}.
 The package's Built-Using and Static-Built-Using fields name the same
 source packages; `apt-get source SOURCE=VERSION` or
 https://snapshot.debian.org/package/SOURCE/VERSION/ gives their source.

License: Expat
${licence_text}${licence_paragraphs}" @ONLY)

install(FILES "${documents}/changelog" "${documents}/copyright" DESTINATION ${CMAKE_INSTALL_DOCDIR})
