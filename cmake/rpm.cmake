# The .rpm, for Fedora, RHEL and its rebuilds, and SUSE: CPack's RPM
# generator with rpmbuild (Debian's rpm package). It installs what the .deb
# installs, into /usr, plus the licence texts in /usr/share/licenses (marked
# %license, as those systems keep them), and builds reproducibly with rpm 4.18
# from SOURCE_DATE_EPOCH (cmake/cpack_options.cmake sets it): the build time,
# every file's time, the build host's name and the build id are all fixed by
# the source. rpmlint checks it with cmake/rpmlint.toml (.ci/check-rpm).
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
# Installed in /usr, like the distributions' own packages, not relocatable.
set(CPACK_PACKAGE_RELOCATABLE OFF)
# The License tag, as an SPDX expression: ours (MIT) and, for a static
# binary, the licences of the libraries linked into it, as the .deb's
# copyright file lists them (linked_libraries, cmake/package_documents.cmake):
# MIT AND LGPL-2.1-or-later AND GPL-3.0-or-later WITH GCC-exception-3.1.
# WITH binds tighter than AND, so the exception belongs to the GPL alone.
set(rpm_licences "${SERVER_LICENSE}")
if(SERVER_LINK_STATIC)
  foreach(entry IN LISTS linked_libraries)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 3 spdx_licence)
    list(APPEND rpm_licences "${spdx_licence}")
  endforeach()
  list(REMOVE_DUPLICATES rpm_licences)
endif()
list(JOIN rpm_licences " AND " CPACK_RPM_PACKAGE_LICENSE)
# RPM's summary starts with a capital (Debian's does not); the description
# is the .deb's.
set(CPACK_RPM_PACKAGE_SUMMARY "One-shot TCP receiver that writes one connection's bytes to stdout")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Internet")
set(CPACK_RPM_PACKAGE_VENDOR "${SERVER_COPYRIGHT_HOLDER}")
# RPM's name of the architecture, architectures.tsv's for the .deb's
# (packageArch, cmake/packaging.cmake); the processor's name for one the
# table lacks.
include(${CMAKE_CURRENT_LIST_DIR}/architectures.cmake)
server_architectures(known_architectures)
if(packageArch IN_LIST known_architectures)
  server_architecture(${packageArch})
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${SERVER_ARCH_RPM})
else()
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
endif()
# A static binary needs nothing at run time: no automatic requirements (the
# .deb's Depends is empty for the same reason).
if(SERVER_LINK_STATIC)
  set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
endif()
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)

# The system's folders belong to its filesystem package, not to this one:
# the package owns only /usr/bin/server, its manual page and its own two
# folders under /usr/share/doc and /usr/share/licenses.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/licenses)
# Moves the licence texts and marks them %license; gzips the manual page.
list(APPEND CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/rpm_tree.cmake")

# rpmbuild's settings. packager: the Packager tag. The reproducible build:
# the build time, and every file's time clamped, from SOURCE_DATE_EPOCH; a
# fixed build host; no /usr/lib/.build-id links (the build id stays in the
# binary, but links there would clash between packages) and no debuginfo
# package (the packages carry the stripped binary alone). rpmbuild's own
# post-install steps are off: cpack has stripped the binary with the target's
# strip (theirs is the build machine's), and cmake/rpm_tree.cmake compresses
# the manual page.
string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
  "%define packager ${SERVER_MAINTAINER}"
  "%define use_source_date_epoch_as_buildtime 1"
  "%define clamp_mtime_to_source_date_epoch 1"
  "%define _buildhost reproducible"
  "%define _build_id_links none"
  "%define debug_package %{nil}"
  "%define __os_install_post %{nil}")

# %changelog: cmake/package_documents.cmake made it from CHANGELOG.md in the
# pass that makes Debian's changelog; the release goes in here.
set(rpm_changelog "${SERVER_RPM_CHANGELOG}")
set(CPACK_RPM_CHANGELOG_FILE "${PROJECT_BINARY_DIR}/package-documents/rpm-changelog")
file(CONFIGURE OUTPUT "${CPACK_RPM_CHANGELOG_FILE}" CONTENT "${rpm_changelog}" @ONLY)
