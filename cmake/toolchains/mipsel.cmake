# Debian mipsel from the build machine: g++-mipsel-linux-gnu and qemu-mipsel-static (architectures.tsv).
# Debian 12's security archive no longer carries mipsel: the C library is the cross one.
set(SERVER_ARCH mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
