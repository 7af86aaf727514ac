# Packages made by `cpack` in the build folder: a .tar.gz of the installed
# tree (binary, man page, README) and a .deb that installs into /usr.
#
# The .deb is not called just "server": that name says nothing in a package
# list and would clash with any other project's server. oneshot-tcp-receiver
# says what the program is; the command it installs stays `server`.
set(CPACK_PACKAGE_NAME ${SERVER_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "server maintainers")
set(CPACK_PACKAGE_CONTACT "server maintainers <maintainers@users.noreply.c-seed-62ee5264.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-shot TCP receiver that writes one connection's bytes to stdout")
set(CPACK_PACKAGE_DESCRIPTION
"server --enc none listens on TCP port 9443 (or --port) of every local address,
accepts exactly one connection, closes the listening socket and writes every
byte the peer sends to standard output, unchanged and in order, until the peer
ends the stream. It is the receiving end of a pipe across machines; the sender
can be nc, socat or bash's /dev/tcp. Multipath TCP is used where the kernel
offers it. There is no transport encryption: use it on trusted networks or
inside a tunnel.")
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_STRIP_FILES ON)
# Only what the install rules put there: no copy of the source tree.
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A static binary needs nothing at run time; a dynamic one gets the
# libraries it links, as dpkg-shlibdeps finds them.
if(NOT SERVER_STATIC OR SERVER_SANITIZE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# Debian keeps manual pages gzipped; the .tar.gz keeps them as installed.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/compress_man_pages.cmake")

include(CPack)
