# Packages made by `cpack` in the build folder: a .tar.gz of the installed
# tree (binary, man page, README, changelog, copyright) and a .deb that
# installs into /usr. Both build reproducibly: cmake/cpack_options.cmake
# fixes their time, cmake/prepare_package_tree.cmake their files' modes and
# times, and cpack writes root as every entry's owner. cpack takes the
# entries in the order the file system lists them, which differs between
# file systems: cmake/finish_packages.cmake puts them in byte order of their
# names.
#
# The .deb is not called just "server": that name says nothing in a package
# list and would clash with any other project's server. oneshot-tcp-receiver
# says what the program is; the command it installs stays `server`.
set(CPACK_PACKAGE_NAME ${SERVER_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "${SERVER_COPYRIGHT_HOLDER}")
set(CPACK_PACKAGE_CONTACT "${SERVER_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-shot TCP receiver that writes one connection's bytes to stdout")
set(CPACK_PACKAGE_DESCRIPTION
"server --enc none listens on TCP port 9443 (or --port) of every local address,
accepts exactly one connection, closes the listening socket and writes every
byte the peer sends to standard output, unchanged and in order, until the peer
ends the stream. It is the receiving end of a pipe across machines; the sender
can be nc, socat or bash's /dev/tcp. Multipath TCP is used where the kernel
offers it. There is no transport encryption: use it on trusted networks or
inside a tunnel.")
set(CPACK_GENERATOR TGZ DEB RPM)
set(CPACK_STRIP_FILES ON)
# Only what the install rules put there: no copy of the source tree.
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# CPack asks dpkg for the architecture, which is the build machine's; a cross
# build (unless its toolchain file says) takes the target compiler's.
if(CMAKE_CROSSCOMPILING AND NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND dpkg-architecture -t${triplet} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
# The release's name for the .tar.gz, set here and nowhere else:
# server-VERSION-ARCH-linux.tar.gz with Debian's name of the architecture
# (amd64, arm64, armhf, riscv64), the same ARCH as the .deb's. Without dpkg
# the processor's name stands in.
set(packageArch "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
if(NOT packageArch)
  execute_process(COMMAND dpkg --print-architecture
                  OUTPUT_VARIABLE packageArch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT packageArch)
  set(packageArch "${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(CPACK_PACKAGE_FILE_NAME "server-${PROJECT_VERSION}-${packageArch}-linux")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A static binary needs nothing at run time; a dynamic one gets the
# libraries it links, as dpkg-shlibdeps finds them.
if(NOT SERVER_LINK_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# The .deb overrides two lintian tags, each with its reason; nothing else is
# overridden. First, the static link is deliberate, and lintian objects to it
# under one of two names: a plain static executable is a
# "statically-linked-binary"; a static-pie, which it takes for a shared
# object, one that "lacks prerequisites" (no NEEDED library). That tag is
# overridden for that one file. Second, "unknown-field Static-Built-Using":
# a field Debian's policy names but Debian 12's lintian does not know.
set(CPACK_SERVER_LINTIAN_OVERRIDES "")
if(SERVER_LINK_STATIC)
  if(SERVER_STATIC_PIE)
    set(static_tag shared-library-lacks-prerequisites)
    set(static_form "a static-pie: position independent, so lintian takes it for a shared
# object, but an executable that needs no library at all")
  else()
    set(static_tag statically-linked-binary)
    set(static_form "a plain static executable: this target's C library has no static-pie
# start file (rcrt1.o)")
  endif()
  set(CPACK_SERVER_LINTIAN_OVERRIDES "${PROJECT_BINARY_DIR}/package-documents/${SERVER_PACKAGE_NAME}")
  file(CONFIGURE OUTPUT "${CPACK_SERVER_LINTIAN_OVERRIDES}" CONTENT
"# usr/bin/server is linked statically on purpose: one file that runs on any
# Linux of its architecture, no dynamic loader at start-up, and less resident
# memory than with the shared C++ runtime (see the project's FAQ). It is
# ${static_form}.
${SERVER_PACKAGE_NAME}: ${static_tag} [usr/bin/server]
# Static-Built-Using (added by cmake/finish_packages.cmake) is the field Debian's
# policy (section 7.8) names for the sources a static binary carries;
# Debian 12's lintian (2.116) does not know it yet.
${SERVER_PACKAGE_NAME}: unknown-field Static-Built-Using
")
endif()

set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/prepare_package_tree.cmake")
# After packing: the .tar.gz in a fixed order, the .deb's Installed-Size
# counted again and its Built-Using fields added (CPack has no setting for them).
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/finish_packages.cmake")
set(CPACK_SERVER_STATIC_LINK ${SERVER_LINK_STATIC})
include(${CMAKE_CURRENT_LIST_DIR}/rpm.cmake)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/cpack_options.cmake")
set(CPACK_SERVER_OBJCOPY "${CMAKE_OBJCOPY}")
set(CPACK_SERVER_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_SERVER_RELEASE_DATE "${SERVER_RELEASE_DATE}")

include(CPack)
