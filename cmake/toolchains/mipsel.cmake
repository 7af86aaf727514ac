# Debian mipsel from the build machine: g++-mipsel-linux-gnu and qemu-mipsel-static (architectures.tsv).
# Debian 12's security archive no longer carries mipsel: its own C library, the newest point
# release, is unpacked by tools/unpack-libc (it cannot be installed beside amd64's newer one).
set(SERVER_ARCH mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
