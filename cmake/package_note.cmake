# The server binary names the release it belongs to: an ELF note, as
# distributions stamp their binaries for crash reports (owner "FDO", type
# FDO_PACKAGING_METADATA 0xcafe1a7e, in a section .note.package), whose
# text is one line of JSON:
#   {"name":"oneshot-tcp-receiver","version":"1.0.0","commit":"<40 hex digits>"}
# `readelf -n server` prints it. The section is allocated, so the linker puts
# it in a PT_NOTE segment and `strip` keeps it; the command line is fixed,
# so this is the only place a binary found on a host says what it is.
#
# One binary goes into the .tar.gz, the .deb and the .rpm of an architecture,
# byte for byte (the SBOM's hash and a rebuild's comparison cover all three),
# so the note names no package format ("type") and no architecture: either
# would be one format's word, untrue in the others (Debian's "amd64" in an
# .rpm, whose name for it is x86_64). The ELF header says the machine.
# The commit is SERVER_COMMIT if given (-DSERVER_COMMIT=...), else
# the source folder's git HEAD at configure time (configuring again after each
# commit, which the build does by itself), else "unknown": a source folder
# outside git, such as an unpacked archive, has no commit to name.
set(SERVER_COMMIT "" CACHE STRING "Commit the package note names (default: git HEAD of the source folder)")

set(package_note_commit "${SERVER_COMMIT}")
if(NOT package_note_commit)
  set(package_note_commit unknown)
  # Only a git repository whose top is this source folder: one that merely
  # encloses it (a copy unpacked inside some other checkout) is not its own.
  execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" rev-parse --show-toplevel HEAD --git-path logs/HEAD
                  OUTPUT_VARIABLE git_answer OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  string(REPLACE "\n" ";" git_answer "${git_answer}")
  list(LENGTH git_answer answers)
  if(NOT failed AND answers EQUAL 3)
    list(GET git_answer 0 git_top)
    list(GET git_answer 1 git_head)
    list(GET git_answer 2 git_reflog)
    file(REAL_PATH "${git_top}" git_top)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_top)
    if(git_top STREQUAL source_top AND git_head MATCHES "^[0-9a-f]+$")
      set(package_note_commit "${git_head}")
      # HEAD's log grows with every commit and checkout: configure again then.
      file(REAL_PATH "${git_reflog}" git_reflog BASE_DIRECTORY "${PROJECT_SOURCE_DIR}")
      if(EXISTS "${git_reflog}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_reflog}")
      endif()
    endif()
  endif()
endif()

set(SERVER_PACKAGE_NOTE
    "{\"name\":\"${SERVER_PACKAGE_NAME}\",\"version\":\"${PROJECT_VERSION}\",\"commit\":\"${package_note_commit}\"}")
message(STATUS "package note: ${SERVER_PACKAGE_NOTE}")

# The note as bytes: no quoting of the JSON's own characters to get wrong.
# Its description is the text with a NUL, padded to 4 bytes (the padding is
# not counted in its size).
string(HEX "${SERVER_PACKAGE_NOTE}" hex)
string(LENGTH "${SERVER_PACKAGE_NOTE}" length)
math(EXPR description_size "${length} + 1")
string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/package_note.cpp" CONTENT
"// Made by cmake/package_note.cmake: the ELF note that names this build.
// %note (not @note, a comment on ARM) makes it a note section on every target;
// \"a\" makes it part of the loaded image, so strip and --gc-sections keep it.
asm(\".pushsection .note.package, \\\"a\\\", %note\\n\"
    \".balign 4\\n\"
    \".long 4\\n\"                   // size of the owner's name, \"FDO\" and its NUL
    \".long ${description_size}\\n\" // size of the JSON text and its NUL
    \".long 0xcafe1a7e\\n\"          // FDO_PACKAGING_METADATA
    \".asciz \\\"FDO\\\"\\n\"
    \".byte ${bytes}0\\n\"
    \".balign 4\\n\"
    \".popsection\\n\");
" @ONLY)

# A static binary names its C library too: glibc's banner ("GNU C Library
# (Debian GLIBC 2.36-9+deb12u15) stable release version 2.36.") is in the
# one object that prints it, which the link would leave out as unused; asking
# for that function keeps it (about 350 bytes), so `strings` and the
# scanners that look for that line find which glibc is inside.
function(server_add_package_note target)
  target_sources(${target} PRIVATE "${PROJECT_BINARY_DIR}/package_note.cpp")
  if(SERVER_LINK_STATIC)
    target_link_options(${target} PRIVATE -Wl,--undefined=__libc_print_version)
  endif()
endfunction()
