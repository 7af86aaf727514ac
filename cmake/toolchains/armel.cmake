# Debian armel from the build machine: g++-arm-linux-gnueabi and qemu-arm-static (architectures.tsv).
# Debian 12's security archive no longer carries armel: its own C library, the newest point
# release, is unpacked by tools/unpack-libc (it cannot be installed beside amd64's newer one).
set(SERVER_ARCH armel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
