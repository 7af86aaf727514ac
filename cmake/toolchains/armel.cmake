# Debian armel from the build machine: g++-arm-linux-gnueabi and qemu-arm-static (architectures.tsv).
# Debian 12's security archive no longer carries armel: the C library is the cross one.
set(SERVER_ARCH armel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
